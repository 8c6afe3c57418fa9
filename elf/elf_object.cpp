#include "elf/elf_object.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "elf/mapped_image.h"

namespace {

// Limits no real library reaches: past them an object is taken for damage,
// before its claims cost memory or time. Names and search lists are read
// as texts of their own length, the dynamic table entry by entry.
constexpr std::uint64_t kNameLimit = 65536;            // one name (library, soname, version)
constexpr std::uint64_t kSearchListLimit = 512 << 10;  // one DT_RUNPATH or DT_RPATH
constexpr std::uint64_t kSearchFolderLimit = 1000;     // folders of one search list
constexpr std::uint64_t kTextBudget = 1 << 20;         // every text read for one object
constexpr std::size_t kNeededLimit = 1000;             // DT_NEEDED entries
constexpr int kVersionRecordLimit = 4096;              // version need and definition records
constexpr std::uint64_t kDynamicEntryLimit = 1 << 16;  // dynamic entries up to DT_NULL
// Symbols of one hash chain looked at before the chain is taken for damage.
constexpr std::uint64_t kChainLimit = 1 << 20;

struct Layout {
  std::vector<Elf64_Phdr> loads;
  std::vector<LoadSegment> mapped;  // the same, as the loader maps them
  std::optional<Elf64_Phdr> dynamic;  // the last PT_DYNAMIC, as the loader takes it
};

Layout layout_read(const ElfBytes& bytes) {
  Layout layout;
  for (const Elf64_Phdr& h : program_headers_read(bytes)) {
    if (h.p_type == PT_LOAD) {
      layout.loads.push_back(h);
      layout.mapped.push_back({h.p_offset, h.p_vaddr, h.p_filesz, h.p_memsz});
    }
    if (h.p_type == PT_DYNAMIC && h.p_filesz != 0) layout.dynamic = h;
  }
  return layout;
}

// File offset of a virtual address, through the PT_LOAD that holds it.
std::uint64_t offset_of(const Layout& layout, std::uint64_t address, const char* what) {
  for (const Elf64_Phdr& load : layout.loads)
    if (load.p_vaddr <= address && address - load.p_vaddr < load.p_filesz)
      return address - load.p_vaddr + load.p_offset;
  throw ElfReadError(std::string(what) + " lies in no loaded segment");
}

struct DynamicTable {
  std::vector<std::uint64_t> needed;  // string offsets
  // The last entry of each tag before DT_NULL, as the loader keeps them.
  std::optional<std::uint64_t> rela, relasz, jmprel, pltrelsz, pltrel;
  // The last entry of each tag before DT_NULL, as the loader keeps them.
  std::optional<std::uint64_t> strtab, strsz, soname, rpath, runpath, flags_1, symtab, hash,
      gnu_hash, versym, verneed, verdef;
};

// The texts of one object, read from its string table where the loader
// reads them (in its mapping) within one budget.
class TextReader {
 public:
  TextReader(const MappedImage& image, std::uint64_t strtab) : image_(image), strtab_(strtab) {}
  std::string read(std::uint64_t offset, std::uint64_t limit, const char* what) {
    std::string text = image_.text(strtab_ + offset, limit, what);
    used_ += text.size();
    if (used_ > kTextBudget) throw ElfReadError("names too long in total");
    return text;
  }

 private:
  const MappedImage& image_;
  std::uint64_t strtab_;
  std::uint64_t used_ = 0;
};

// The entries up to DT_NULL, as the loader reads them: in its mapping, at
// the table's address, whatever the segment's size says.
DynamicTable dynamic_table_read(const MappedImage& image, std::uint64_t address) {
  DynamicTable table;
  const auto visit = [&table](std::uint64_t tag, std::uint64_t value) {
    switch (tag) {
      case DT_NEEDED:
        if (table.needed.size() == kNeededLimit) throw ElfReadError("too many needed libraries");
        table.needed.push_back(value);
        break;
      case DT_STRTAB:
        table.strtab = value;
        break;
      case DT_STRSZ:
        table.strsz = value;
        break;
      case DT_SONAME:
        table.soname = value;
        break;
      case DT_RPATH:
        table.rpath = value;
        break;
      case DT_RUNPATH:
        table.runpath = value;
        break;
      case DT_FLAGS_1:
        table.flags_1 = value;
        break;
      case DT_SYMTAB:
        table.symtab = value;
        break;
      case DT_HASH:
        table.hash = value;
        break;
      case DT_GNU_HASH:
        table.gnu_hash = value;
        break;
      case DT_VERSYM:
        table.versym = value;
        break;
      case DT_VERNEED:
        table.verneed = value;
        break;
      case DT_RELA:
        table.rela = value;
        break;
      case DT_RELASZ:
        table.relasz = value;
        break;
      case DT_JMPREL:
        table.jmprel = value;
        break;
      case DT_PLTRELSZ:
        table.pltrelsz = value;
        break;
      case DT_PLTREL:
        table.pltrel = value;
        break;
      case DT_VERDEF:
        table.verdef = value;
        break;
      default:
        break;
    }
  };
  for (std::uint64_t i = 0;; ++i) {
    if (i == kDynamicEntryLimit) throw ElfReadError("too many dynamic entries");
    const std::uint64_t tag = image.number(address + i * sizeof(Elf64_Dyn), 8, "dynamic section");
    if (tag == DT_NULL) return table;
    visit(tag, image.number(address + i * sizeof(Elf64_Dyn) + 8, 8, "dynamic section"));
  }
}

// Why the loader would fault running `read` through its mapping; "" when
// it would not. Other failures pass.
template <typename Read>
std::string fault_of(Read&& read) {
  try {
    read();
    return "";
  } catch (const ElfReadError& e) {
    if (e.kind != ElfReadError::kLoaderCrash) throw;
    return e.what();
  }
}

// The version needs at `at` as the loader walks them: the first record's
// version alone is checked; where a record's read would fault the walk
// ends, the reason in `object.needs_fault`. A need's name, which the loader
// reads only to compare or report it, faults on its own.
void version_needs_read(const MappedImage& image, std::uint64_t at, TextReader& texts,
                        ElfObject& object) {
  int records = 0;
  object.needs_fault = fault_of([&] {
    const std::uint64_t version = image.number(at, 2, "version need");
    if (version != 1)
      throw ElfReadError("unsupported version " + std::to_string(version) + " of Verneed record");
    while (true) {
      if (records >= kVersionRecordLimit) throw ElfReadError("too many version records");
      const std::string file =
          texts.read(image.number(at + 4, 4, "version need"), kNameLimit, "version need");
      std::uint64_t aux = at + image.number(at + 8, 4, "version need");
      while (true) {
        if (++records > kVersionRecordLimit) throw ElfReadError("too many version records");
        ElfVersionNeed need;
        need.file = file;
        need.hash = static_cast<std::uint32_t>(image.number(aux, 4, "version need"));
        need.weak = (image.number(aux + 4, 2, "version need") & VER_FLG_WEAK) != 0;
        need.index = static_cast<std::uint16_t>(image.number(aux + 6, 2, "version need"));
        const std::uint64_t name = image.number(aux + 8, 4, "version need");
        const std::uint64_t next = image.number(aux + 12, 4, "version need");
        need.name_fault =
            fault_of([&] { need.version = texts.read(name, kNameLimit, "version name"); });
        object.version_needs.push_back(std::move(need));
        if (next == 0) break;
        aux += next;
      }
      const std::uint64_t next = image.number(at + 12, 4, "version need");
      if (next == 0) return;
      at += next;
    }
  });
}

// The version definitions at `at` as the loader walks them; a record whose
// read would fault ends the walk (`object.definitions_fault`), and the
// auxiliary record and the name of each fault on their own.
void version_definitions_read(const MappedImage& image, std::uint64_t at, TextReader& texts,
                              ElfObject& object) {
  object.definitions_fault = fault_of([&] {
    for (int records = 0;; ++records) {
      if (records >= kVersionRecordLimit) throw ElfReadError("too many version records");
      // A record of another version is refused only to an object that needs a
      // version of this one, as the loader meets it (the resolver says so).
      ElfVersionDefinition definition;
      definition.record_version =
          static_cast<std::uint16_t>(image.number(at, 2, "version definition"));
      definition.base = (image.number(at + 2, 2, "version definition") & VER_FLG_BASE) != 0;
      definition.index = static_cast<std::uint16_t>(image.number(at + 4, 2, "version definition"));
      definition.hash = static_cast<std::uint32_t>(image.number(at + 8, 4, "version definition"));
      const std::uint64_t aux = at + image.number(at + 12, 4, "version definition");
      const std::uint64_t next = image.number(at + 16, 4, "version definition");
      std::uint64_t name = 0;
      definition.aux_fault = fault_of([&] { name = image.number(aux, 4, "version definition"); });
      if (definition.aux_fault.empty())
        definition.name_fault =
            fault_of([&] { definition.name = texts.read(name, kNameLimit, "version name"); });
      object.version_definitions.push_back(std::move(definition));
      if (next == 0) return;
      at += next;
    }
  });
}

// An absent tag gives no value, which stays distinct from a tag that points at an empty text.
std::optional<std::string> string_at(TextReader& texts, const std::optional<std::uint64_t>& offset,
                                     const char* what) {
  if (!offset) return std::nullopt;
  return texts.read(*offset, kNameLimit, what);
}

// A search list: longer than a name may be (the loader takes any length),
// but of a bounded number of folders.
std::optional<std::string> search_list_at(TextReader& texts,
                                          const std::optional<std::uint64_t>& offset,
                                          const char* what) {
  if (!offset) return std::nullopt;
  std::string list = texts.read(*offset, kSearchListLimit, what);
  // Colons separate folders, so 999 of them make the 1000 folders allowed and one more is refused.
  if (static_cast<std::uint64_t>(std::count(list.begin(), list.end(), ':')) >= kSearchFolderLimit)
    throw ElfReadError(std::string("too many folders in ") + what);
  return list;
}

void dynamic_read(const ElfBytes& bytes, ElfObject& object) {
  const Layout layout = layout_read(bytes);
  object.loads = layout.mapped;
  if (!layout.dynamic) return;
  object.dynamic = true;
  const MappedImage image(bytes, layout.mapped);
  const DynamicTable table = dynamic_table_read(image, layout.dynamic->p_vaddr);
  object.symbols.has_symtab = table.symtab.has_value();
  if (!table.strtab) {
    if (table.needed.empty() && !table.soname && !table.rpath && !table.runpath) return;
    if (!table.needed.empty())
      throw ElfReadError(
          "it needs libraries but has no string table: the loader reads their names through a "
          "null pointer",
          ElfReadError::kLoaderCrash);
    throw ElfReadError("dynamic section has no string table");
  }
  // The tables the loader reads where nothing is mapped fault; in a file
  // part they are read from the file.
  const auto table_at = [&](std::uint64_t address, const char* what) {
    if (!image.mapped(address))
      throw ElfReadError(std::string("its ") + what + " lies outside every loaded segment",
                         ElfReadError::kLoaderCrash);
    return offset_of(layout, address, what);
  };
  ElfSymbolTables& symbols = object.symbols;
  // It reads the hash table as it maps the object: the GNU one when there is
  // one, and then never the SysV one.
  if (table.gnu_hash) {
    symbols.gnu_hash = table_at(*table.gnu_hash, "GNU hash table");
    symbols.hash_address = *table.gnu_hash;
  } else if (table.hash) {
    symbols.hash = table_at(*table.hash, "hash table");
    symbols.hash_address = *table.hash;
  }
  TextReader texts(image, *table.strtab);
  for (const std::uint64_t name : table.needed)
    object.needed.push_back(texts.read(name, kNameLimit, "needed library name"));
  object.soname = string_at(texts, table.soname, "DT_SONAME");
  object.runpath = search_list_at(texts, table.runpath, "DT_RUNPATH");
  // The loader ignores DT_RPATH when DT_RUNPATH is there.
  if (!object.runpath) object.rpath = search_list_at(texts, table.rpath, "DT_RPATH");
  object.flags_1 = table.flags_1.value_or(0);
  if (table.verneed) version_needs_read(image, *table.verneed, texts, object);
  if (table.verdef) version_definitions_read(image, *table.verdef, texts, object);
  // Then it relocates the object: its relocations, and the symbols, their
  // versions and names they refer to.
  if (table.rela && *table.rela != 0 && table.relasz.value_or(0) != 0) {
    symbols.rela = table_at(*table.rela, "relocation table");
    symbols.rela_address = *table.rela;
    symbols.relasz = *table.relasz;
  }
  // The PLT relocations it takes only by DT_PLTREL.
  if (table.pltrel && table.jmprel && table.pltrelsz.value_or(0) != 0) {
    symbols.jmprel = table_at(*table.jmprel, "PLT relocation table");
    symbols.jmprel_address = *table.jmprel;
    symbols.pltrelsz = *table.pltrelsz;
  }
  const bool relocated = symbols.rela != 0 || symbols.jmprel != 0;
  const auto relocation_table_at = [&](std::uint64_t address, const char* what) {
    return relocated ? table_at(address, what) : offset_of(layout, address, what);
  };
  if (table.symtab) symbols.symtab = relocation_table_at(*table.symtab, "symbol table");
  symbols.symtab_address = table.symtab.value_or(0);
  if (table.versym) symbols.versym = relocation_table_at(*table.versym, "symbol version table");
  symbols.strtab = relocation_table_at(*table.strtab, "string table");
  symbols.strsz = table.strsz.value_or(0);
  symbols.strtab_address = *table.strtab;
}

// Whether the text at `offset` is `name`: only as many bytes are read as it
// takes to tell, however long the text there is.
bool name_at(const ElfBytes& bytes, std::uint64_t offset, const std::string& name) {
  if (offset >= bytes.size()) throw ElfReadError("symbol name lies beyond the end of the file");
  // One byte more than the name is wanted for its NUL, but no more than the file has left.
  const std::uint64_t length = std::min<std::uint64_t>(name.size() + 1, bytes.size() - offset);
  const std::string text = bytes.read(offset, length, "symbol name");
  // The NUL must follow directly, so "foo" does not match a stored "foobar"; a text cut off by the
  // file's end fails the size test.
  return text.size() == name.size() + 1 && text.back() == '\0' &&
         text.compare(0, name.size(), name) == 0;
}

// How symbol `index` defines `name` for dlsym: visibly, only under a hidden
// version (its index in `version`), or not at all.
ElfDefinition symbol_matches(const ElfBytes& bytes, const ElfSymbolTables& t, std::uint64_t index,
                             const std::string& name, std::uint16_t& version) {
  const std::uint64_t at = t.symtab + index * sizeof(Elf64_Sym);
  const std::string symbol = bytes.read(at, sizeof(Elf64_Sym), "dynamic symbol");
  const ElfMemoryBytes s(symbol);
  const std::uint64_t info = s.number(offsetof(Elf64_Sym, st_info), 1, "dynamic symbol");
  const std::uint64_t other = s.number(offsetof(Elf64_Sym, st_other), 1, "dynamic symbol");
  const std::uint64_t shndx = s.number(offsetof(Elf64_Sym, st_shndx), 2, "dynamic symbol");
  const std::uint64_t value = s.number(offsetof(Elf64_Sym, st_value), 8, "dynamic symbol");
  const std::uint64_t bind = ELF64_ST_BIND(info);
  const std::uint64_t type = ELF64_ST_TYPE(info);
  const bool allowed_type =
      type <= STT_FUNC || type == STT_COMMON || type == STT_TLS || type == STT_GNU_IFUNC;
  const bool global = bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE;
  const bool visible =
      ELF64_ST_VISIBILITY(other) == STV_DEFAULT || ELF64_ST_VISIBILITY(other) == STV_PROTECTED;
  if (!allowed_type || !global || !visible || shndx == SHN_UNDEF) return ElfDefinition::kNone;
  if (value == 0 && shndx != SHN_ABS && type != STT_TLS) return ElfDefinition::kNone;
  if (!name_at(bytes, t.strtab + s.number(offsetof(Elf64_Sym, st_name), 4, "dynamic symbol"), name))
    return ElfDefinition::kNone;
  // A hidden version is out of reach of an unversioned lookup.
  if (t.versym != 0) {
    const std::uint64_t entry = bytes.number(t.versym + index * 2, 2, "symbol version");
    if ((entry & kVersymHidden) != 0) {
      version = static_cast<std::uint16_t>(entry & kVersymIndex);
      return ElfDefinition::kHiddenVersion;
    }
  }
  return ElfDefinition::kExported;
}

// The better of two answers for one name: a visible definition over a
// hidden one, the first hidden one kept.
void definition_keep(ElfDefinition found, std::uint16_t found_version, ElfDefinition& best,
                     std::uint16_t& best_version) {
  if (found == ElfDefinition::kExported ||
      (found == ElfDefinition::kHiddenVersion && best == ElfDefinition::kNone)) {
    best = found;
    best_version = found_version;
  }
}

ElfDefinition gnu_hash_lookup(const ElfBytes& bytes, const ElfSymbolTables& t,
                              const std::string& name, std::uint16_t& version) {
  const std::uint64_t nbuckets = bytes.number(t.gnu_hash, 4, "GNU hash table");
  const std::uint64_t symoffset = bytes.number(t.gnu_hash + 4, 4, "GNU hash table");
  const std::uint64_t bloom_size = bytes.number(t.gnu_hash + 8, 4, "GNU hash table");
  const std::uint64_t bloom_shift = bytes.number(t.gnu_hash + 12, 4, "GNU hash table");
  if (nbuckets == 0 || bloom_size == 0) return ElfDefinition::kNone;
  const std::uint32_t h = symbol_gnu_hash(name);
  const std::uint64_t bloom = t.gnu_hash + 16;
  const std::uint64_t word = bytes.number(bloom + 8 * ((h / 64) % bloom_size), 8, "GNU hash bloom");
  const std::uint64_t mask = (std::uint64_t{1} << (h % 64)) |
                             (std::uint64_t{1} << ((h >> (bloom_shift % 32)) % 64));
  if ((word & mask) != mask) return ElfDefinition::kNone;
  const std::uint64_t buckets = bloom + 8 * bloom_size;
  std::uint64_t index = bytes.number(buckets + 4 * (h % nbuckets), 4, "GNU hash bucket");
  if (index == 0 || index < symoffset) return ElfDefinition::kNone;
  const std::uint64_t chains = buckets + 4 * nbuckets;
  ElfDefinition best = ElfDefinition::kNone;
  for (std::uint64_t steps = 0;; ++steps) {
    if (steps > kChainLimit) throw ElfReadError("GNU hash chain too long");
    const std::uint64_t chain = bytes.number(chains + 4 * (index - symoffset), 4, "GNU hash chain");
    if ((chain | 1) == (h | 1u)) {
      std::uint16_t found_version = 0;
      const ElfDefinition found = symbol_matches(bytes, t, index, name, found_version);
      definition_keep(found, found_version, best, version);
      if (best == ElfDefinition::kExported) return best;
    }
    if (chain & 1) return best;
    ++index;
  }
}

ElfDefinition sysv_hash_lookup(const ElfBytes& bytes, const ElfSymbolTables& t,
                               const std::string& name, std::uint16_t& version) {
  const std::uint64_t nbucket = bytes.number(t.hash, 4, "hash table");
  const std::uint64_t nchain = bytes.number(t.hash + 4, 4, "hash table");
  if (nbucket == 0) return ElfDefinition::kNone;
  const std::uint64_t buckets = t.hash + 8;
  const std::uint64_t chains = buckets + 4 * nbucket;
  std::uint64_t index =
      bytes.number(buckets + 4 * (symbol_sysv_hash(name) % nbucket), 4, "hash bucket");
  ElfDefinition best = ElfDefinition::kNone;
  // A chain visits each of the nchain symbols at most once unless it loops.
  for (std::uint64_t steps = 0; index != 0 && steps <= std::min(nchain, kChainLimit); ++steps) {
    if (index >= nchain) return best;
    std::uint16_t found_version = 0;
    const ElfDefinition found = symbol_matches(bytes, t, index, name, found_version);
    definition_keep(found, found_version, best, version);
    if (best == ElfDefinition::kExported) return best;
    index = bytes.number(chains + 4 * index, 4, "hash chain");
  }
  return best;
}

}  // namespace

ElfHeader elf_header_read(const ElfBytes& bytes) {
  // The loader reads a whole 64-bit file header before it looks at any byte.
  if (bytes.size() < sizeof(Elf64_Ehdr)) throw ElfReadError("file too short");
  const std::string ident = bytes.read(0, SELFMAG, "ELF header");
  if (ident != ELFMAG) throw ElfReadError("invalid ELF header");
  const std::string head = bytes.read(0, offsetof(Elf64_Ehdr, e_entry), "ELF header");
  ElfHeader header;
  header.ident_version = static_cast<unsigned char>(head[EI_VERSION]);
  header.abi_version = static_cast<unsigned char>(head[EI_ABIVERSION]);
  header.padding_zero = head.find_first_not_of('\0', EI_PAD) >= EI_NIDENT;
  header.elf_class = static_cast<unsigned char>(head[EI_CLASS]);
  header.data = static_cast<unsigned char>(head[EI_DATA]);
  header.osabi = static_cast<unsigned char>(head[EI_OSABI]);
  const auto half = [&](std::size_t at) {
    const unsigned lo = static_cast<unsigned char>(head[at]);
    const unsigned hi = static_cast<unsigned char>(head[at + 1]);
    return static_cast<std::uint16_t>(header.data == ELFDATA2MSB ? lo << 8 | hi : hi << 8 | lo);
  };
  header.type = half(offsetof(Elf64_Ehdr, e_type));
  header.machine = half(offsetof(Elf64_Ehdr, e_machine));
  const std::size_t version = offsetof(Elf64_Ehdr, e_version);
  header.version = static_cast<std::uint32_t>(half(version)) |
                   static_cast<std::uint32_t>(half(version + 2)) << 16;
  return header;
}

bool elf_header_native(const ElfHeader& header) {
  return header.elf_class == ELFCLASS64 && header.data == ELFDATA2LSB &&
         header.machine == EM_X86_64;
}

ElfObject elf_object_read(const ElfBytes& bytes) {
  ElfObject object;
  object.header = elf_header_read(bytes);
  if (!elf_header_native(object.header)) return object;
  dynamic_read(bytes, object);
  return object;
}

ElfDefinition elf_symbol_definition(const ElfBytes& bytes, const ElfObject& object,
                                    const std::string& name, std::uint16_t* version) {
  const ElfSymbolTables& t = object.symbols;
  std::uint16_t index = 0;
  ElfDefinition found = ElfDefinition::kNone;
  if (t.symtab == 0) return found;
  if (t.gnu_hash != 0)
    found = gnu_hash_lookup(bytes, t, name, index);
  else if (t.hash != 0)
    found = sysv_hash_lookup(bytes, t, name, index);
  if (version) *version = index;
  return found;
}

bool elf_symbol_exported(const ElfBytes& bytes, const ElfObject& object, const std::string& name) {
  return elf_symbol_definition(bytes, object, name) == ElfDefinition::kExported;
}

std::unique_ptr<ElfFileBytes> elf_file_open(const std::string& path, int& error,
                                            struct stat* status_out) {
  // A device is never opened, not even to be refused: opening one can wait,
  // or act (a terminal, a tape). The check is made again on what was opened.
  struct stat before;
  if (stat(path.c_str(), &before) != 0) {
    error = errno;
    return nullptr;
  }
  if (!S_ISREG(before.st_mode)) {
    error = S_ISDIR(before.st_mode) ? EISDIR : ENODEV;
    return nullptr;
  }
  // O_NONBLOCK: a FIFO put in the file's place meanwhile must not wait for a writer.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) {
    error = errno;
    return nullptr;
  }
  struct stat status;
  if (fstat(fd.get(), &status) != 0) {
    error = errno;
    return nullptr;
  }
  if (!S_ISREG(status.st_mode)) {
    error = S_ISDIR(status.st_mode) ? EISDIR : ENODEV;
    return nullptr;
  }
  error = 0;
  if (status_out) *status_out = status;
  return std::make_unique<ElfFileBytes>(std::move(fd), static_cast<std::uint64_t>(status.st_size));
}
