#pragma once
// One object's dynamic symbols held in memory, looked up as the loader
// looks them up when it binds another object's references.

#include <elf.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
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
  bool set = false;  // the index was given a version (the loader's name is not null)
};

// A symbol the object's relocations make the loader look up (one it refers
// to, or one of its own it may take from elsewhere). The name is a view into
// the table's strings, valid while the table lives.
struct UndefinedSymbol {
  std::string_view name;
  bool weak = false;
  bool tls = false;
  bool initial_exec = false;  // a TPOFF relocation names it: its block goes to static TLS
  int version = 0;  // index into versions(), 0 when the reference is unversioned
  // Its version is read from past the loader's table, where no definition's is.
  bool version_unmatched = false;
  // Why the loader would crash reading its name to look it up; "" when it would not.
  std::string name_fault;
};

// What one object says of a name looked up in it.
enum class SymbolMatch {
  kFound,
  kAbsent,         // not here: the search goes on
  kLoaderStops,    // found by name in the file a versioned reference names, which
                   // has no version table: the loader's consistency check stops the process
  kLoaderCrashes,  // the loader would read outside its tables or loop: see why()
};

// The work one check may still do, in steps of a hash chain (a name
// compared costs a step per 64 bytes).
struct LookupBudget {
  std::uint64_t steps = 0;
  void spend(std::uint64_t cost);
};

class SymbolTable {
 public:
  // Reads the hash tables, symbols, names and versions of `object` (a native
  // object of `bytes`, at `path` for messages); throws ElfReadError when they
  // cannot be read, of kind
  // kOverBudget when they claim more than a check may hold.
  SymbolTable(const ElfBytes& bytes, const ElfObject& object, std::string path = "");
  SymbolTable(const SymbolTable&) = delete;  // names are views into it
  SymbolTable& operator=(const SymbolTable&) = delete;

  // Looks up `name` (with its GNU hash `hash`), for a reference of version
  // `version` (nullptr: unversioned); `named_file` is true when this object
  // is the file the versioned reference names. `newest`: as dlsym looks up,
  // taking the one defined version when there is one. Work is taken from
  // `budget` when given.
  SymbolMatch lookup(std::string_view name, std::uint32_t hash, const SymbolVersion* version,
                     bool named_file, LookupBudget* budget = nullptr, bool newest = false) const;

  const std::vector<UndefinedSymbol>& undefined() const { return undefined_; }
  const std::vector<SymbolVersion>& versions() const { return versions_; }
  // Why the loader would crash or abort on the tables as it maps and
  // relocates the object, in its words where it has any; "" when it would
  // not. why(): the same for the last lookup that gave kLoaderCrashes.
  const std::string& fault() const { return fault_; }
  const std::string& why() const { return why_; }
  // Whether a TPOFF relocation puts the object's own block in static TLS.
  bool static_tls_self() const { return static_tls_self_; }
  // About the bytes the table holds.
  std::uint64_t held() const { return held_; }

 private:
  // The entry of symbol `index`, as stored (this machine's byte order);
  // false past the symbols held.
  bool symbol(std::uint64_t index, Elf64_Sym& out) const;
  std::uint32_t word(const std::string& block, std::uint64_t index) const;
  enum class Check { kReject, kAccept, kLoaderStops, kLoaderCrashes };
  Check check(std::uint64_t index, std::string_view name, const SymbolVersion* version,
              bool named_file, bool newest, int& versions_seen, std::int64_t& versioned) const;
  std::string_view name_of(std::uint32_t offset) const;
  std::string where() const;  // "PATH: " for messages
  SymbolMatch past_table() const;
  std::uint16_t versym(std::uint64_t index) const;
  bool gnu_hash_read(const MappedImage& image, std::uint64_t at);
  void sysv_hash_read(const MappedImage& image, std::uint64_t at);
  void symbols_read(const ElfBytes& bytes, const MappedImage& image, const ElfSymbolTables& t);
  void versions_read(const ElfObject& object);
  void references_read(const ElfBytes& bytes, const MappedImage& image, const ElfSymbolTables& t);

  std::string path_;
  std::uint64_t count_ = 0;  // symbols held (the hash table's count)
  std::string symbols_;      // the raw entries
  std::string strings_;      // from DT_STRTAB, as far as the names can reach
  std::deque<std::string> far_names_;  // references' names past strings_, read in the mapping
  std::string versyms_;      // raw; empty when the loader ignores DT_VERSYM
  std::vector<SymbolVersion> versions_;
  std::vector<UndefinedSymbol> undefined_;
  std::string fault_;
  mutable std::string why_;
  bool static_tls_self_ = false;
  std::unordered_set<std::uint64_t> initial_exec_;  // symbols TPOFF relocations name
  std::uint64_t held_ = 0;
  // Bytes of the string table from its start on that the loader reads
  // without a fault.
  std::uint64_t names_mapped_ = ~std::uint64_t{0};
  // DT_GNU_HASH as the loader reads it, chain entries indexed from symoffset.
  bool gnu_ = false;
  std::uint32_t nbuckets_ = 0;
  std::uint32_t symoffset_ = 0;
  std::uint32_t bloom_mask_ = 0;
  std::uint32_t bloom_shift_ = 0;
  std::uint64_t bloom_at_ = 0;    // word index of the bloom
  std::uint64_t buckets_at_ = 0;  // word index of the buckets
  // Header, bloom, buckets and chains, from the lowest chain that lies
  // before the table when that is mapped.
  std::string gnu_block_;
  // Why a lookup whose chain lies before the table, and before what is held,
  // faults; "" when it reads what the process mapped beside the object.
  std::string before_fault_;
  std::uint64_t chain_zero_ = 0;  // word index in gnu_block_ of chain entry 0 plus symoffset
  // DT_HASH
  std::string sysv_block_;  // nbucket, nchain, buckets, chains
  // Why the loader's read just past the hash table held faults; "" when it
  // does not (the table ends where its entries do).
  std::string hash_fault_;
};
