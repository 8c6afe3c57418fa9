#pragma once
// One object's dynamic symbols held in memory, looked up as the loader
// looks them up when it binds another object's references.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "elf/elf_bytes.h"
#include "elf/elf_object.h"

// A version the object knows by index: one it defines (file empty) or one
// it needs from `file`. A hash of 0 marks an index that names no version.
struct SymbolVersion {
  std::string name;
  std::uint32_t hash = 0;
  bool hidden = false;
  std::string file;
};

// A symbol the object refers to but does not define.
struct UndefinedSymbol {
  std::string name;
  bool weak = false;
  bool tls = false;
  int version = 0;  // index into versions(), 0 when the reference is unversioned
};

// What one object says of a name looked up in it.
enum class SymbolMatch {
  kFound,
  kAbsent,         // not here: the search goes on
  kLoaderStops,    // found by name in the file a versioned reference names, which
                   // has no version table: the loader's consistency check stops the process
};

class SymbolTable {
 public:
  // Reads the hash tables of `object` (a native object of `bytes`); throws
  // ElfReadError when they cannot be read or are out of bounds. With a
  // `path`, the symbols and their names are read from the file there only
  // when a lookup or undefined() first needs them (most objects of a scope
  // are passed over by their hash tables alone); without, at once.
  SymbolTable(const ElfBytes& bytes, const ElfObject& object, std::string path = "");

  // Looks up `name` (with its GNU hash `hash`), for a reference of version
  // `version` (nullptr: unversioned); `named_file` is true when this object
  // is the file the versioned reference names.
  SymbolMatch lookup(const std::string& name, std::uint32_t hash, const SymbolVersion* version,
                     bool named_file) const;

  // Throws ElfReadError when the symbols cannot be read.
  const std::vector<UndefinedSymbol>& undefined() const;
  const std::vector<SymbolVersion>& versions() const { return versions_; }

 private:
  struct Symbol {
    std::uint32_t name;
    unsigned char info;
    unsigned char other;
    std::uint16_t shndx;
    std::uint64_t value;
  };
  void symbols_read(const ElfBytes& bytes) const;
  void symbols_need() const;
  Symbol symbol(std::uint32_t index) const;
  enum class Check { kReject, kAccept, kLoaderStops };
  Check check(std::uint32_t index, const std::string& name, const SymbolVersion* version,
              bool named_file, int& versions_seen, std::int64_t& versioned) const;
  const char* name_of(std::uint32_t offset) const;
  std::uint16_t versym(std::uint32_t index) const;

  std::string path_;
  ElfSymbolTables tables_;
  std::uint64_t count_ = 0;  // symbols, as the hash table says
  mutable bool read_ = false;
  mutable std::string symbols_;  // the raw entries
  mutable std::string strings_;
  mutable std::vector<std::uint16_t> versyms_;  // empty without DT_VERSYM
  std::vector<SymbolVersion> versions_;
  mutable bool undefined_read_ = false;
  mutable std::vector<UndefinedSymbol> undefined_;
  // DT_GNU_HASH
  bool gnu_ = false;
  std::uint32_t symoffset_ = 0;
  std::uint32_t bloom_shift_ = 0;
  std::vector<std::uint64_t> bloom_;
  // the buckets of either table; the GNU chain values, or the SysV chains
  std::vector<std::uint32_t> buckets_;
  std::vector<std::uint32_t> chains_;
};

// The GNU hash of a symbol name.
std::uint32_t symbol_gnu_hash(const std::string& name);
