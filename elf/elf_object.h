#pragma once
// What the loader reads from a shared object to find and accept it and its
// needs, read from the file's bytes alone (nothing of it is mapped or run).

#include <elf.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "elf/elf_bytes.h"
#include "elf/mapped_image.h"
#include "elf/object_segments.h"

// The identification and the fields of the file header that say whether
// the loader of this machine can take the file; in the file's own byte order.
struct ElfHeader {
  unsigned char elf_class = 0;  // EI_CLASS
  unsigned char data = 0;       // EI_DATA
  unsigned char osabi = 0;      // EI_OSABI
  std::uint16_t type = 0;       // e_type
  std::uint16_t machine = 0;    // e_machine
  unsigned char ident_version = 0;  // EI_VERSION
  unsigned char abi_version = 0;    // EI_ABIVERSION
  bool padding_zero = true;         // the rest of e_ident is zero
  std::uint32_t version = 0;        // e_version
};

// The parts of a version index (a DT_VERSYM entry, vna_other, vd_ndx),
// which <elf.h> does not name.
constexpr std::uint16_t kVersymHidden = 0x8000;
constexpr std::uint16_t kVersymIndex = 0x7fff;

// One version an object needs from one of its libraries (DT_VERNEED).
struct ElfVersionNeed {
  std::string file;     // vn_file, the library's name as in DT_NEEDED
  std::string version;  // vna_name
  std::uint32_t hash = 0;
  bool weak = false;  // VER_FLG_WEAK: a missing weak version is no error
  std::uint16_t index = 0;  // vna_other: the index symbols refer to it by, "hidden" bit included
  // Why the loader would crash reading `version` (it reads it only to
  // compare or report it); "" when it would not.
  std::string name_fault;
};

// One version an object defines (DT_VERDEF): the first name of the entry.
struct ElfVersionDefinition {
  std::string name;
  std::uint32_t hash = 0;
  std::uint16_t index = 0;  // vd_ndx
  bool base = false;        // VER_FLG_BASE: the file's own name, never matched
  std::uint16_t record_version = 1;  // vd_version: 1, or the loader refuses it when it reads it
  // Why the loader would crash reading the auxiliary record, or the name;
  // "" when it would not.
  std::string aux_fault, name_fault;
};

// Where the dynamic symbols are, as file offsets (0 when absent).
struct ElfSymbolTables {
  bool has_symtab = false;  // DT_SYMTAB is there: the loader reads it as it relocates
  std::uint64_t symtab = 0;
  std::uint64_t strtab = 0;
  std::uint64_t strsz = 0;
  std::uint64_t gnu_hash = 0;
  std::uint64_t hash = 0;
  std::uint64_t versym = 0;
  std::uint64_t strtab_address = 0;        // DT_STRTAB itself
  std::uint64_t symtab_address = 0;        // DT_SYMTAB itself
  std::uint64_t hash_address = 0;          // DT_GNU_HASH, or DT_HASH without it
  std::uint64_t rela = 0, relasz = 0;      // DT_RELA, DT_RELASZ
  std::uint64_t jmprel = 0, pltrelsz = 0;  // DT_JMPREL, DT_PLTRELSZ
  std::uint64_t rela_address = 0, jmprel_address = 0;  // DT_RELA, DT_JMPREL themselves
};

struct ElfObject {
  ElfHeader header;
  bool dynamic = false;               // has a PT_DYNAMIC segment
  std::vector<std::string> needed;    // DT_NEEDED, in order, up to DT_NULL
  std::optional<std::string> soname;  // DT_SONAME
  std::optional<std::string> runpath;  // DT_RUNPATH
  std::optional<std::string> rpath;    // DT_RPATH; dropped when DT_RUNPATH is there
  std::uint64_t flags_1 = 0;           // DT_FLAGS_1
  std::vector<ElfVersionNeed> version_needs;
  std::vector<ElfVersionDefinition> version_definitions;
  // Why the loader would crash walking the version needs or definitions,
  // past those listed; "" when it would not.
  std::string needs_fault, definitions_fault;
  ElfSymbolTables symbols;
  std::vector<LoadSegment> loads;  // its PT_LOAD segments, as the loader maps them
  // Read with the object by the resolver (elf_segment_facts_read); when they
  // could not be read, why.
  ElfSegmentFacts segments;
  std::string segments_error;
};

// The header alone; throws ElfReadError ("not an ELF file", "file too short").
ElfHeader elf_header_read(const ElfBytes& bytes);

// True when the header is that of an object this machine's loader maps:
// 64-bit, little-endian, x86-64 (the loader skips other files while it searches).
bool elf_header_native(const ElfHeader& header);

// The header and, for a native object, its dynamic facts; throws
// ElfReadError naming the structure that could not be read.
ElfObject elf_object_read(const ElfBytes& bytes);

// The hashes a symbol name is looked up by, in DT_GNU_HASH and in DT_HASH;
// inline, as every lookup takes one.
inline std::uint32_t symbol_gnu_hash(std::string_view name) {
  std::uint32_t h = 5381;
  for (const char c : name) h = h * 33 + static_cast<unsigned char>(c);
  return h;
}

inline std::uint32_t symbol_sysv_hash(std::string_view name) {
  std::uint32_t h = 0;
  for (const char c : name) {
    h = (h << 4) + static_cast<unsigned char>(c);
    const std::uint32_t g = h & 0xf0000000;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

// How `object` defines a dynamic symbol `name` for an unversioned lookup
// (dlsym), through DT_GNU_HASH or else DT_HASH: visibly (kExported), only
// under a hidden version (kHiddenVersion: a compatibility symbol kept for
// programs linked against an older version of the library; its version
// index in `version`), or not at all. Throws ElfReadError when the tables
// cannot be read.
enum class ElfDefinition { kNone, kExported, kHiddenVersion };
ElfDefinition elf_symbol_definition(const ElfBytes& bytes, const ElfObject& object,
                                    const std::string& name, std::uint16_t* version = nullptr);

// True when `object` defines and exports a dynamic symbol `name` that an
// unversioned lookup (dlsym) would find, through DT_GNU_HASH or else DT_HASH;
// throws ElfReadError when the tables cannot be read.
bool elf_symbol_exported(const ElfBytes& bytes, const ElfObject& object, const std::string& name);

// Opens `path` for reading when it is a regular file (a FIFO or device is
// never opened: its type is checked first); nullptr with `error` set to an
// errno value otherwise (EISDIR, or ENODEV for other special files).
// `status`, when given, receives the file's status.
std::unique_ptr<ElfFileBytes> elf_file_open(const std::string& path, int& error,
                                            struct stat* status = nullptr);
