#include "elf/symbol_table.h"

#include "elf/mapped_image.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

namespace {

// What one object's tables may hold in memory; real libraries hold a few MiB
// (the largest of Debian's, some hundred thousand symbols, about 5 MiB).
constexpr std::uint64_t kTableBudget = 16 << 20;
// Versions (of 24 bytes in the loader's table) past the end of the table
// beyond which the loader's read leaves a fresh process's heap.
constexpr std::size_t kVersionsPastHeap = (256 << 10) / 24;
// One reference's name read past the strings held.
constexpr std::uint64_t kFarNameLimit = 65536;
// Rounds of widening a SysV table whose indices reach past its nchain.
constexpr int kWidenRounds = 4;

// Throws when `length` bytes more than the `held` would take one object's
// tables past their budget.
void budget_check(std::uint64_t length, std::uint64_t held, const char* what) {
  if (length > kTableBudget - std::min(held, kTableBudget))
    throw ElfReadError(std::string(what) + " larger than a check may hold (" +
                           std::to_string(kTableBudget >> 20) + " MiB)",
                       ElfReadError::kOverBudget);
}

// Reads `length` bytes at `at` within what is left of the table's budget.
std::string block_read(const ElfBytes& bytes, std::uint64_t at, std::uint64_t length,
                       std::uint64_t& held, const char* what) {
  budget_check(length, held, what);
  std::string block = bytes.read(at, length, what);
  held += block.size();
  return block;
}

// The whole words of the `length` bytes at `address` the loader reads
// before a fault, within what is left of the table's budget.
// A claim past the budget is over it, however little of it is mapped.
std::string mapped_block(const MappedImage& image, std::uint64_t address, std::uint64_t length,
                         std::uint64_t& held, const char* what) {
  const std::uint64_t run = image.mapped_run(address, length) / 4 * 4;
  budget_check(length, held, what);
  std::string block = image.read(address, run, what);
  held += block.size();
  return block;
}

// Why the loader's read of the word at `address` faults; "" when it does not.
std::string fault_past(const MappedImage& image, std::uint64_t address, const char* what) {
  try {
    image.number(address, 4, what);
  } catch (const ElfReadError& e) {
    if (e.kind != ElfReadError::kLoaderCrash) throw;
    return e.what();
  }
  return "";
}

}  // namespace

void LookupBudget::spend(std::uint64_t cost) {
  if (cost > steps) {
    steps = 0;
    throw ElfReadError("its references take more lookups than a check may make",
                       ElfReadError::kOverBudget);
  }
  steps -= cost;
}

SymbolTable::SymbolTable(const ElfBytes& bytes, const ElfObject& object, std::string path)
    : path_(std::move(path)) {
  const ElfSymbolTables& t = object.symbols;
  // Relocating any object, even one without relocations, the loader takes
  // the address of its symbols from the dynamic entry.
  if (object.dynamic && !t.has_symtab) {
    fault_ = "it has no DT_SYMTAB, which the loader reads as it relocates it";
    return;
  }
  if (t.symtab == 0 || (t.gnu_hash == 0 && t.hash == 0)) return;  // nothing to bind to or from
  // The loader reads the hash table through its mapping: past the end of
  // the file zeros or SIGBUS, outside every segment a fault.
  const MappedImage image(bytes, object.loads);
  if (t.gnu_hash != 0) {
    if (!gnu_hash_read(image, t.hash_address)) return;
  } else {
    sysv_hash_read(image, t.hash_address);
  }
  symbols_read(bytes, image, t);
  versions_read(object);
  if (t.versym != 0 && !versions_.empty())
    versyms_ = block_read(bytes, t.versym, count_ * 2, held_, "symbol version table");
  references_read(bytes, image, t);
  // Relocating, the loader takes each reference's version through DT_VERSYM
  // from its table of versions, which it made only with version tables.
  if (t.versym != 0 && versions_.empty() && !undefined_.empty() && fault_.empty())
    fault_ =
        "it has DT_VERSYM but no version tables: the loader reads its references' versions "
        "from a table it never made";
}

// DT_GNU_HASH at `at`: the header, the bloom and the buckets, and the chains
// as far as the highest bucket's runs; false when the loader asserts on it.
bool SymbolTable::gnu_hash_read(const MappedImage& image, std::uint64_t at) {
  gnu_ = true;
  nbuckets_ = static_cast<std::uint32_t>(image.number(at, 4, "GNU hash table"));
  symoffset_ = static_cast<std::uint32_t>(image.number(at + 4, 4, "GNU hash table"));
  const std::uint64_t bloom_size = image.number(at + 8, 4, "GNU hash table");
  bloom_shift_ = static_cast<std::uint32_t>(image.number(at + 12, 4, "GNU hash table"));
  // The loader asserts it as it maps the object, before anything else.
  if ((bloom_size & (bloom_size - 1)) != 0) {
    fault_ =
        "Inconsistency detected by ld.so: _dl_setup_hash: Assertion `(bitmask_nwords & "
        "(bitmask_nwords - 1)) == 0' failed!";
    return false;
  }
  bloom_mask_ = static_cast<std::uint32_t>(bloom_size - 1);
  // The words of the header, the bloom (two per entry) and the buckets.
  const std::uint64_t head = 4 + 2 * bloom_size + nbuckets_;
  std::uint64_t first = ~std::uint64_t{0}, last = 0;
  gnu_block_ = mapped_block(image, at, 4 * head, held_, "GNU hash table");
  const std::uint64_t held_words = gnu_block_.size() / 4;
  for (std::uint64_t i = 4 + 2 * bloom_size; i < std::min(head, held_words); ++i) {
    const std::uint64_t bucket = word(gnu_block_, i);
    last = std::max(last, bucket);
    if (bucket != 0) first = std::min(first, bucket);
  }
  // Chain entry of symbol i is word head - symoffset + i of the table: a
  // chain from a bucket below symoffset - head lies before the table, where
  // the loader reads it all the same. Where that is mapped the block starts
  // there; elsewhere the lookups that take those buckets fault.
  std::uint64_t lead = 0;  // words held before the table
  if (nbuckets_ != 0 && last != 0 && held_words == head && first + head < symoffset_) {
    const std::uint64_t before = 4 * (symoffset_ - head - first);
    if (before <= at && image.mapped_run(at - before, before) == before) {
      budget_check(before, held_, "GNU hash chain");
      gnu_block_ = image.read(at - before, before, "GNU hash chain") + gnu_block_;
      held_ += before;
      lead = before / 4;
    } else if (!image.beside(at - before)) {
      before_fault_ = "its GNU hash chain lies before its table, outside every loaded segment";
    }
  }
  const std::uint64_t low = at - 4 * lead;  // the address of the block
  const std::uint64_t top = lead + head;    // words held
  buckets_at_ = lead + 4 + 2 * bloom_size;
  bloom_at_ = lead + 4;
  // Every chain runs forward to an odd entry, so the one from the highest
  // bucket ends last.
  count_ = symoffset_;
  if (nbuckets_ != 0 && last != 0 && held_words == head && last + top >= symoffset_) {
    // Word index in the block, one past the last entry held: a chain that
    // runs off the mapping is held to its end, and only a lookup that walks
    // it that far faults (most names never take that bucket).
    const std::uint64_t room = top + image.mapped_run(low + 4 * top, kTableBudget) / 4;
    std::uint64_t end = std::min(top + last - symoffset_, room);
    while (end < room) {
      if (4 * end >= kTableBudget)
        throw ElfReadError("GNU hash chain longer than a check may hold",
                           ElfReadError::kOverBudget);
      if (image.number(low + 4 * end++, 4, "GNU hash chain") & 1) break;
    }
    gnu_block_ +=
        mapped_block(image, low + 4 * top, 4 * (end - std::min(end, top)), held_, "GNU hash chain");
    count_ = std::max<std::uint64_t>(count_, end + symoffset_ - top);
  }
  chain_zero_ = top;
  hash_fault_ = fault_past(image, low + gnu_block_.size(), "GNU hash table");
  return true;
}

// DT_HASH at `at`, widened to as many chain entries as its indices reach.
void SymbolTable::sysv_hash_read(const MappedImage& image, std::uint64_t at) {
  const std::uint64_t nbucket = image.number(at, 4, "hash table");
  std::uint64_t count = image.number(at + 4, 4, "hash table");
  // The loader walks the chains without looking at nchain: hold as many
  // entries as the indices reach.
  const std::uint64_t room = image.mapped_run(at, kTableBudget) / 4;
  for (int round = 0; round < kWidenRounds; ++round) {
    const std::uint64_t words = std::min(2 + nbucket + count, room);
    held_ -= sysv_block_.size();
    sysv_block_ = mapped_block(image, at, 4 * words, held_, "hash table");
    std::uint64_t reach = count;
    for (std::uint64_t i = 2; i < words; ++i)
      reach = std::max<std::uint64_t>(reach, std::uint64_t{word(sysv_block_, i)} + 1);
    if (reach == count || words == room) break;
    count = reach;
  }
  nbuckets_ = static_cast<std::uint32_t>(nbucket);
  count_ = count;
  if (sysv_block_.size() / 4 == room)
    hash_fault_ = fault_past(image, at + sysv_block_.size(), "hash table");
}

// The symbols the hash table counts, and the names they can reach.
void SymbolTable::symbols_read(const ElfBytes& bytes, const MappedImage& image,
                               const ElfSymbolTables& t) {
  // Symbols past the end of the file cannot be what the loader reads.
  const std::uint64_t symbols_room =
      t.symtab < bytes.size() ? (bytes.size() - t.symtab) / sizeof(Elf64_Sym) : 0;
  count_ = std::min(count_, symbols_room);
  symbols_ = block_read(bytes, t.symtab, count_ * sizeof(Elf64_Sym), held_, "dynamic symbol table");
  // The loader reads names wherever their offsets lead, whatever DT_STRSZ
  // says: the size is taken when it is sound, else the file from the table on.
  const std::uint64_t strings_room = t.strtab < bytes.size() ? bytes.size() - t.strtab : 0;
  std::uint64_t strsz = t.strsz;
  if (strsz == 0 || strsz > strings_room ||
      bytes.number(t.strtab + strsz - 1, 1, "string table") != 0)
    strsz = std::min(strings_room, kTableBudget - std::min(held_, kTableBudget));
  strings_ = block_read(bytes, t.strtab, strsz, held_, "string table");
  // Names are 32-bit offsets from the table's address in the loader's mapping.
  names_mapped_ = image.mapped_run(t.strtab_address, std::uint64_t{1} << 32);
}

// The loader's table of versions by index, made only when some index is
// above 0: those needed, then those defined (the base definition, the
// file's own name, is never matched). Without it DT_VERSYM is ignored.
void SymbolTable::versions_read(const ElfObject& object) {
  std::size_t high = 0;
  for (const ElfVersionNeed& need : object.version_needs)
    high = std::max<std::size_t>(high, need.index & kVersymIndex);
  for (const ElfVersionDefinition& definition : object.version_definitions)
    high = std::max<std::size_t>(high, definition.index & kVersymIndex);
  if (high == 0) return;
  versions_.resize(high + 1);
  for (const ElfVersionNeed& need : object.version_needs)
    versions_[need.index & kVersymIndex] = {need.version, need.hash,
                                            (need.index & kVersymHidden) != 0, need.file, true};
  for (const ElfVersionDefinition& definition : object.version_definitions)
    if (!definition.base)
      versions_[definition.index & kVersymIndex] = {definition.name, definition.hash, false, "",
                                                    true};
}

// The symbols the object's relocations name, in the order the loader binds
// them (DT_RELA, then DT_JMPREL), each once: all but those that bind within
// the object (local, hidden or internal) are looked up, defined or not.
void SymbolTable::references_read(const ElfBytes& bytes, const MappedImage& image,
                                  const ElfSymbolTables& t) {
  std::vector<std::uint64_t> indices;
  std::unordered_set<std::uint64_t> seen;
  const struct {
    std::uint64_t at, address, size;
  } tables[] = {{t.rela, t.rela_address, t.relasz}, {t.jmprel, t.jmprel_address, t.pltrelsz}};
  for (const auto& [at, address, size] : tables) {
    if (at == 0) continue;
    const std::uint64_t length = size / sizeof(Elf64_Rela) * sizeof(Elf64_Rela);
    // The loader walks the entries in its mapping to the size the table
    // claims: where that runs on where nothing is mapped, it faults.
    const std::uint64_t mapped = image.mapped_run(address, length);
    if (mapped < length && (!image.beside(address + mapped) || length - mapped > kBesideMapping)) {
      if (fault_.empty()) fault_ = "its relocations run past its loaded segments";
      return;
    }
    const std::string block = block_read(bytes, at, length, held_, "relocation table");
    for (std::size_t i = 0; i < block.size(); i += sizeof(Elf64_Rela)) {
      Elf64_Rela rela;
      std::memcpy(&rela, block.data() + i, sizeof rela);
      const std::uint64_t index = ELF64_R_SYM(rela.r_info);
      const std::uint64_t type = ELF64_R_TYPE(rela.r_info);
      const bool initial_exec = type == R_X86_64_TPOFF64 || type == R_X86_64_TPOFF32;
      if (initial_exec && index == 0) static_tls_self_ = true;
      if (initial_exec) initial_exec_.insert(index);
      if (index == 0 || type == R_X86_64_NONE || type == R_X86_64_RELATIVE) continue;
      if (seen.insert(index).second) indices.push_back(index);
    }
    held_ -= block.size();
  }
  // The loader reads any symbol a relocation names, whatever the hash table counts.
  std::uint64_t reach = count_;
  for (const std::uint64_t index : indices) reach = std::max(reach, index + 1);
  if (reach > symbols_.size() / sizeof(Elf64_Sym)) {
    // The loader reads the symbol in its mapping: where nothing is mapped
    // there, it faults.
    const std::uint64_t end = t.symtab_address + reach * sizeof(Elf64_Sym);
    if (!image.mapped(end - 1) && !image.beside(end - 1)) {
      if (fault_.empty()) fault_ = "a relocation names a symbol outside every loaded segment";
      return;
    }
    if (t.symtab + reach * sizeof(Elf64_Sym) > bytes.size() ||
        reach * sizeof(Elf64_Sym) > kTableBudget)
      throw ElfReadError("a relocation names a symbol beyond the end of the file");
    held_ -= symbols_.size();
    symbols_ =
        block_read(bytes, t.symtab, reach * sizeof(Elf64_Sym), held_, "dynamic symbol table");
    if (!versyms_.empty()) {
      held_ -= versyms_.size();
      versyms_ = block_read(bytes, t.versym, reach * 2, held_, "symbol version table");
    }
  }
  for (const std::uint64_t index : indices) {
    Elf64_Sym symbol{};
    this->symbol(index, symbol);
    const unsigned bind = ELF64_ST_BIND(symbol.st_info);
    const unsigned visibility = ELF64_ST_VISIBILITY(symbol.st_other);
    const bool initial_exec = initial_exec_.count(index) != 0;
    if (bind == STB_LOCAL || visibility == STV_HIDDEN || visibility == STV_INTERNAL) {
      // Bound within the object: its own block goes to static TLS.
      if (initial_exec) static_tls_self_ = true;
      continue;
    }
    UndefinedSymbol reference;
    reference.initial_exec = initial_exec;
    // The loader hashes the name before it looks it up: where nothing is
    // mapped it faults; past the strings held it reads what is mapped there.
    if (symbol.st_name >= names_mapped_ && image.beside(t.strtab_address + symbol.st_name)) {
      // Whatever the process mapped beside the object: not a name any
      // library defines. (The name stays empty.)
    } else if (symbol.st_name >= names_mapped_) {
      reference.name_fault = "the name of its symbol " + std::to_string(index) +
                             ", which a relocation names, lies outside every loaded segment";
    } else if (symbol.st_name >= strings_.size()) {
      try {
        far_names_.push_back(
            image.text(t.strtab_address + symbol.st_name, kFarNameLimit, "symbol name"));
        reference.name = far_names_.back();
      } catch (const ElfReadError& e) {
        if (e.kind != ElfReadError::kLoaderCrash) throw;
        reference.name_fault = std::string(e.what());
      }
    } else {
      reference.name = name_of(symbol.st_name);
    }
    reference.weak = bind == STB_WEAK;
    reference.tls = ELF64_ST_TYPE(symbol.st_info) == STT_TLS;
    const std::uint16_t version = versym(index) & kVersymIndex;
    // The loader takes the version of a reference from its table by index,
    // unchecked: past its end it reads the heap, zeros (no version) near the
    // table and unmapped memory far past it.
    if (!versyms_.empty() && version >= versions_.size() + kVersionsPastHeap && fault_.empty())
      fault_ = "symbol version index " + std::to_string(version) + " of " +
               std::string(reference.name) + " lies beyond its " +
               std::to_string(versions_.size()) + " versions";
    if (version < versions_.size() && versions_[version].hash != 0) reference.version = version;
    // Just past a table of an even number of versions lies the size of the
    // next heap chunk, which the loader takes for that version's hash (its
    // name null): no definition has it.
    reference.version_unmatched =
        !versyms_.empty() && version == versions_.size() && versions_.size() % 2 == 0;
    undefined_.push_back(reference);
  }
}

std::string SymbolTable::where() const {
  return path_.empty() ? "" : path_ + ": ";
}

std::uint32_t SymbolTable::word(const std::string& block, std::uint64_t index) const {
  std::uint32_t value;
  std::memcpy(&value, block.data() + 4 * index, 4);
  return value;
}

bool SymbolTable::symbol(std::uint64_t index, Elf64_Sym& out) const {
  if (index >= symbols_.size() / sizeof(Elf64_Sym)) return false;
  std::memcpy(&out, symbols_.data() + index * sizeof(Elf64_Sym), sizeof out);
  return true;
}

std::string_view SymbolTable::name_of(std::uint32_t offset) const {
  if (offset >= strings_.size()) return {};
  const char* at = strings_.data() + offset;
  const void* nul = std::memchr(at, 0, strings_.size() - offset);
  const std::size_t length =
      nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - at) : strings_.size() - offset;
  return {at, length};
}

std::uint16_t SymbolTable::versym(std::uint64_t index) const {
  if (2 * index + 2 > versyms_.size()) return 0;
  std::uint16_t value;
  std::memcpy(&value, versyms_.data() + 2 * index, 2);
  return value;
}

SymbolTable::Check SymbolTable::check(std::uint64_t index, std::string_view name,
                                      const SymbolVersion* version, bool named_file, bool newest,
                                      int& versions_seen, std::int64_t& versioned) const {
  Elf64_Sym symbol{};
  if (!this->symbol(index, symbol)) {
    why_ = "symbol " + std::to_string(index) + " of its hash table lies beyond its symbols";
    return Check::kLoaderCrashes;
  }
  const unsigned type = ELF64_ST_TYPE(symbol.st_info);
  if (symbol.st_value == 0 && symbol.st_shndx != SHN_ABS && type != STT_TLS) return Check::kReject;
  if (symbol.st_shndx == SHN_UNDEF) return Check::kReject;
  // Only code and data: NOTYPE, OBJECT, FUNC, COMMON, TLS, GNU_IFUNC.
  if (!(type <= STT_FUNC || type == STT_COMMON || type == STT_TLS || type == STT_GNU_IFUNC))
    return Check::kReject;
  if (symbol.st_name >= names_mapped_) {
    why_ = "the name of its symbol " + std::to_string(index) + " lies outside every loaded segment";
    return Check::kLoaderCrashes;
  }
  if (name != name_of(symbol.st_name)) return Check::kReject;
  const std::uint16_t raw = versym(index);
  const std::uint16_t at = raw & kVersymIndex;
  if (version) {
    if (versyms_.empty()) return named_file ? Check::kLoaderStops : Check::kAccept;
    if (at >= versions_.size()) {
      why_ = "version index " + std::to_string(at) + " of " + std::string(name) +
             " lies beyond its " + std::to_string(versions_.size()) + " versions";
      return Check::kLoaderCrashes;
    }
    const SymbolVersion& own = versions_[at];
    if (own.hash == version->hash && !own.set) {
      why_ =
          "version index " + std::to_string(at) + " of " + std::string(name) + " names no version";
      return Check::kLoaderCrashes;
    }
    const bool same = own.hash == version->hash && own.name == version->name;
    if (!same && (version->hidden || own.hash != 0 || (raw & kVersymHidden) != 0))
      return Check::kReject;
    return Check::kAccept;
  }
  // An unversioned reference takes an unversioned definition or the oldest
  // version (dlsym the newest); a later version only when it is the one
  // visible version.
  if (!versyms_.empty() && at >= (newest ? 2 : 3)) {
    if ((raw & kVersymHidden) == 0 && versions_seen++ == 0)
      versioned = static_cast<std::int64_t>(index);
    return Check::kReject;
  }
  return Check::kAccept;
}

// A lookup that reads past the hash table held: a fault where the loader's
// read faults, else past the entries the table counts.
SymbolMatch SymbolTable::past_table() const {
  if (hash_fault_.empty())
    throw ElfReadError(where() + (gnu_ ? "GNU hash chain" : "hash chain") +
                       " runs past the symbols its table counts");
  why_ = hash_fault_;
  return SymbolMatch::kLoaderCrashes;
}

SymbolMatch SymbolTable::lookup(std::string_view name, std::uint32_t hash,
                                const SymbolVersion* version, bool named_file, LookupBudget* budget,
                                bool newest) const {
  if (nbuckets_ == 0) return SymbolMatch::kAbsent;
  const std::uint64_t compare_cost = 1 + name.size() / 64;
  int versions_seen = 0;
  std::int64_t versioned = -1;
  std::int64_t found = -1;
  Check result = Check::kReject;
  if (gnu_) {
    const std::uint64_t word_at = bloom_at_ + 2 * std::uint64_t{(hash / 64) & bloom_mask_};
    if (4 * word_at + 8 > gnu_block_.size()) return past_table();
    std::uint64_t bloom;
    std::memcpy(&bloom, gnu_block_.data() + 4 * word_at, 8);
    // The processor takes the shift modulo 32, as the loader's code compiles.
    if ((bloom >> (hash % 64)) & (bloom >> ((hash >> (bloom_shift_ % 32)) % 64)) & 1) {
      if (4 * (buckets_at_ + hash % nbuckets_) + 4 > gnu_block_.size()) return past_table();
      const std::uint32_t bucket = word(gnu_block_, buckets_at_ + hash % nbuckets_);
      for (std::uint64_t index = bucket; bucket != 0; ++index) {
        if (budget) budget->spend(1);
        if (chain_zero_ + index < symoffset_) {
          // Beside the mapping the chain holds no entry of this name.
          if (before_fault_.empty()) break;
          why_ = before_fault_;
          return SymbolMatch::kLoaderCrashes;
        }
        const std::uint64_t chain = chain_zero_ + index - symoffset_;
        if (4 * chain + 4 > gnu_block_.size()) return past_table();
        const std::uint32_t entry = word(gnu_block_, chain);
        if (((entry ^ hash) >> 1) == 0) {
          if (budget) budget->spend(compare_cost);
          result = check(index, name, version, named_file, newest, versions_seen, versioned);
          if (result != Check::kReject) {
            found = static_cast<std::int64_t>(index);
            break;
          }
        }
        if (entry & 1) break;
      }
    }
  } else {
    const std::uint64_t chains = 2 + std::uint64_t{nbuckets_};
    const std::uint64_t words = sysv_block_.size() / 4;
    std::uint64_t steps = 0;
    if (budget) budget->spend(compare_cost);
    if (2 + symbol_sysv_hash(name) % nbuckets_ >= words) return past_table();
    for (std::uint64_t symidx = word(sysv_block_, 2 + symbol_sysv_hash(name) % nbuckets_);
         symidx != 0; symidx = word(sysv_block_, chains + symidx)) {
      if (budget) budget->spend(compare_cost);
      result = check(symidx, name, version, named_file, newest, versions_seen, versioned);
      if (result != Check::kReject) {
        found = static_cast<std::int64_t>(symidx);
        break;
      }
      if (chains + symidx >= words) return past_table();
      // More steps than entries: the chain loops, and the loader with it.
      if (++steps > count_) {
        why_ = "its hash chain loops: the loader would never end";
        return SymbolMatch::kLoaderCrashes;
      }
    }
  }
  if (result == Check::kLoaderStops) return SymbolMatch::kLoaderStops;
  if (result == Check::kLoaderCrashes) return SymbolMatch::kLoaderCrashes;
  if (found < 0 && versions_seen == 1) found = versioned;
  if (found >= 0) {
    Elf64_Sym symbol{};
    this->symbol(static_cast<std::uint64_t>(found), symbol);
    const unsigned visibility = ELF64_ST_VISIBILITY(symbol.st_other);
    const unsigned bind = ELF64_ST_BIND(symbol.st_info);
    // Hidden and internal definitions are local; so are local bindings.
    if (visibility != STV_HIDDEN && visibility != STV_INTERNAL &&
        (bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE))
      return SymbolMatch::kFound;
  }
  return SymbolMatch::kAbsent;
}
