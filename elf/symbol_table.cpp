/*
 * Loads an object's hash tables in the constructor and answers name lookups from them, touching
 * the symbol and string tables as late as possible. lookup() filters by hash, check() judges a
 * candidate's kind, name and version, and lookup() then applies binding and visibility to the one
 * left. With a path, symbols_need() reopens the file on first use, so it must run before symbol()
 * or name_of(). The const methods fill mutable caches without a lock, so threads sharing a table
 * must serialise their calls.
 */
#include "elf/symbol_table.h"

#include <algorithm>
#include <cstring>

#include "elf/elf_constants.h"

namespace {

// Tables larger than these are taken for damage (the largest real libraries
// have some hundred thousand symbols and a few MiB of names).
constexpr std::uint64_t kSymbolLimit = 1 << 22;
constexpr std::uint64_t kStringLimit = 1 << 28;
constexpr std::uint64_t kBucketLimit = 1 << 24;

// The hash used by DT_HASH tables. The top four bits are folded into bits 4 to 7 and cleared after
// each character, so the result stays below 2^28.
std::uint32_t sysv_hash(const char* name) {
  std::uint32_t h = 0;
  for (; *name; ++name) {
    h = (h << 4) + static_cast<unsigned char>(*name);
    const std::uint32_t g = h & 0xf0000000;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

// Copies the bytes as they stand, which suits a native object whose byte order matches the host's.
std::vector<std::uint32_t> words(const ElfBytes& bytes, std::uint64_t at, std::uint64_t count,
                                 const char* what) {
  const std::string block = bytes.read(at, count * 4, what);
  std::vector<std::uint32_t> out(count);
  std::memcpy(out.data(), block.data(), block.size());
  return out;
}

}  // namespace

// Wraps modulo 2^32. The empty name gives 5381, and "a" gives 5381 * 33 + 97 = 177670. The
// unsigned cast keeps bytes above 0x7f from being sign-extended.
std::uint32_t symbol_gnu_hash(const std::string& name) {
  std::uint32_t h = 5381;
  for (const char c : name) h = h * 33 + static_cast<unsigned char>(c);
  return h;
}

SymbolTable::SymbolTable(const ElfBytes& bytes, const ElfObject& object, std::string path)
    : path_(std::move(path)) {
  const ElfSymbolTables& t = object.symbols;
  // Returning here leaves buckets_ empty and count_ 0, so lookup() answers kAbsent and undefined()
  // an empty list without opening the file.
  if (t.symtab == 0 || (t.gnu_hash == 0 && t.hash == 0)) return;  // nothing to bind to or from
  std::uint64_t count = 0;
  if (t.gnu_hash != 0) {
    gnu_ = true;
    const std::uint64_t nbuckets = bytes.number(t.gnu_hash, 4, "GNU hash table");
    symoffset_ = static_cast<std::uint32_t>(bytes.number(t.gnu_hash + 4, 4, "GNU hash table"));
    const std::uint64_t bloom_size = bytes.number(t.gnu_hash + 8, 4, "GNU hash table");
    bloom_shift_ = static_cast<std::uint32_t>(bytes.number(t.gnu_hash + 12, 4, "GNU hash table"));
    if (nbuckets > kBucketLimit || bloom_size > kBucketLimit || symoffset_ > kSymbolLimit)
      throw ElfReadError("GNU hash table too large");
    const std::string bloom = bytes.read(t.gnu_hash + 16, bloom_size * 8, "GNU hash bloom");
    bloom_.resize(bloom_size);
    std::memcpy(bloom_.data(), bloom.data(), bloom.size());
    const std::uint64_t buckets_at = t.gnu_hash + 16 + bloom_size * 8;
    buckets_ = words(bytes, buckets_at, nbuckets, "GNU hash bucket");
    const std::uint64_t chains_at = buckets_at + nbuckets * 4;
    // A GNU table does not store its symbol count, so it is derived: the chain that starts at the
    // highest bucket value is the last one, and its end mark (low bit set) is on the last symbol.
    // With symoffset_ 5, highest bucket 20 and the mark at index 22, count is 23 and chains_ holds
    // 18 words.
    std::uint32_t last = 0;
    for (const std::uint32_t bucket : buckets_) last = std::max(last, bucket);
    // When no bucket reaches symoffset_, no symbol is hashed and chains_ stays empty.
    count = symoffset_;
    if (last >= symoffset_) {
      std::uint64_t index = last;
      while (!(bytes.number(chains_at + 4 * (index - symoffset_), 4, "GNU hash chain") & 1)) {
        if (++index > kSymbolLimit) throw ElfReadError("GNU hash chain too long");
      }
      count = index + 1;
    }
    chains_ = words(bytes, chains_at, count - symoffset_, "GNU hash chain");
  } else {
    // A SysV table has one chain entry per symbol, so its chain count is the symbol count.
    const std::uint64_t nbucket = bytes.number(t.hash, 4, "hash table");
    count = bytes.number(t.hash + 4, 4, "hash table");
    if (nbucket > kBucketLimit || count > kSymbolLimit) throw ElfReadError("hash table too large");
    buckets_ = words(bytes, t.hash + 8, nbucket, "hash bucket");
    chains_ = words(bytes, t.hash + 8 + nbucket * 4, count, "hash chain");
  }
  if (t.strsz == 0 || t.strsz > kStringLimit)
    throw ElfReadError("string table size missing or too large");
  tables_ = t;
  count_ = count;
  // `bytes` is not kept after construction, so without a path to reopen this is the only chance to
  // read the symbols.
  if (path_.empty()) symbols_read(bytes);
  // The loader's table of versions by index: those needed, then those defined
  // (the base definition, the file's own name, is never matched).
  std::size_t size = 0;
  for (const ElfVersionNeed& need : object.version_needs)
    size = std::max<std::size_t>(size, (need.index & 0x7fff) + 1u);
  for (const ElfVersionDefinition& definition : object.version_definitions)
    size = std::max<std::size_t>(size, (definition.index & 0x7fff) + 1u);
  // Indexes that nothing fills keep hash 0, including that of the base definition unless a needed
  // version has the same index. The low 15 bits are the index, the top bit the hidden mark: 0x8003
  // fills slot 3.
  versions_.resize(size);
  for (const ElfVersionNeed& need : object.version_needs)
    versions_[need.index & 0x7fff] = {need.version, need.hash, (need.index & kVersionHidden) != 0,
                                      need.file};
  for (const ElfVersionDefinition& definition : object.version_definitions)
    if (!definition.base)
      versions_[definition.index & 0x7fff] = {definition.name, definition.hash, false, ""};
}

void SymbolTable::symbols_read(const ElfBytes& bytes) const {
  strings_ = bytes.read(tables_.strtab, tables_.strsz, "string table");
  symbols_ = bytes.read(tables_.symtab, count_ * kSymbolSize, "dynamic symbol table");
  if (tables_.versym != 0) {
    const std::string block = bytes.read(tables_.versym, count_ * 2, "symbol version table");
    versyms_.resize(count_);
    std::memcpy(versyms_.data(), block.data(), block.size());
  }
  // Set last, so a read that throws leaves the table unread and the next call tries again.
  read_ = true;
}

void SymbolTable::symbols_need() const {
  if (read_ || count_ == 0) return;
  int error = 0;
  const std::unique_ptr<ElfFileBytes> bytes = elf_file_open(path_, error);
  if (!bytes) throw ElfReadError("cannot be opened again");
  symbols_read(*bytes);
}

// Does no bounds check: callers pass an index already tested against symbols_. The copies follow
// the ELF64 entry layout, with name at 0, info at 4, other at 5, shndx at 6 and value at 8.
SymbolTable::Symbol SymbolTable::symbol(std::uint32_t index) const {
  const char* at = symbols_.data() + std::size_t{index} * kSymbolSize;
  Symbol out;
  std::memcpy(&out.name, at, 4);
  out.info = static_cast<unsigned char>(at[4]);
  out.other = static_cast<unsigned char>(at[5]);
  std::memcpy(&out.shndx, at + 6, 2);
  std::memcpy(&out.value, at + 8, 8);
  return out;
}

const std::vector<UndefinedSymbol>& SymbolTable::undefined() const {
  if (undefined_read_) return undefined_;
  symbols_need();
  const std::uint32_t count = static_cast<std::uint32_t>(symbols_.size() / kSymbolSize);
  // Entry 0 is the reserved null symbol.
  for (std::uint32_t i = 1; i < count; ++i) {
    const Symbol symbol = this->symbol(i);
    const unsigned bind = symbol.info >> 4;
    if (symbol.shndx != kShnUndef || symbol.name == 0 || bind == kBindLocal) continue;
    UndefinedSymbol undefined;
    undefined.name = name_of(symbol.name);
    if (undefined.name.empty()) continue;
    undefined.weak = bind == kBindWeak;
    undefined.tls = (symbol.info & 0xf) == kSttTls;
    const std::uint16_t index = versym(i) & 0x7fff;
    // An index that names no version leaves the reference unversioned rather than failing.
    if (!versyms_.empty() && index < versions_.size() && versions_[index].hash != 0)
      undefined.version = index;
    undefined_.push_back(std::move(undefined));
  }
  undefined_read_ = true;
  return undefined_;
}

const char* SymbolTable::name_of(std::uint32_t offset) const {
  // Also keeps back() below from being called on an empty string.
  if (offset >= strings_.size()) return "";
  // The table ends in a NUL in every sound file; a damaged one is cut here.
  if (strings_.back() != '\0') return "";
  return strings_.c_str() + offset;
}

std::uint16_t SymbolTable::versym(std::uint32_t index) const {
  return index < versyms_.size() ? versyms_[index] : 0;
}

// Judges one candidate. `versions_seen` and `versioned` carry state across the candidates of one
// lookup: a definition rejected for its later version is noted there, for lookup() to fall back
// on.
SymbolTable::Check SymbolTable::check(std::uint32_t index, const std::string& name,
                                      const SymbolVersion* version, bool named_file,
                                      int& versions_seen, std::int64_t& versioned) const {
  if (std::uint64_t{index} >= symbols_.size() / kSymbolSize) return Check::kReject;
  const Symbol symbol = this->symbol(index);
  const unsigned type = symbol.info & 0xf;
  // A zero value means no definition here, except for absolute symbols and for TLS, where 0 is a
  // valid offset into the block.
  if (symbol.value == 0 && symbol.shndx != kShnAbs && type != kSttTls) return Check::kReject;
  if (symbol.shndx == kShnUndef) return Check::kReject;
  // Only code and data: NOTYPE, OBJECT, FUNC, COMMON, TLS, GNU_IFUNC.
  if (!(type <= 2 || type == 5 || type == kSttTls || type == 10)) return Check::kReject;
  if (name != name_of(symbol.name)) return Check::kReject;
  if (version) {
    // Without a version table a versioned reference takes any definition of that name, unless this
    // is the very file it names.
    if (versyms_.empty()) return named_file ? Check::kLoaderStops : Check::kAccept;
    const std::uint16_t raw = versym(index);
    const std::uint16_t at = raw & 0x7fff;
    const SymbolVersion none;
    const SymbolVersion& own = at < versions_.size() ? versions_[at] : none;
    const bool same = own.hash == version->hash && own.name == version->name;
    // A mismatch is still accepted when the definition has no version, is not marked hidden and
    // the reference is not hidden either. With slot 1 empty, raw 1 is accepted for any such
    // reference, while raw 0x8001 is rejected.
    if (!same && (version->hidden || own.hash != 0 || (raw & kVersionHidden) != 0))
      return Check::kReject;
    return Check::kAccept;
  }
  // An unversioned reference takes an unversioned definition or the oldest
  // version; a later version only when it is the one visible version.
  if (!versyms_.empty() && (versym(index) & 0x7fff) >= 3) {
    // Only the first visible version is remembered, but all are counted. Raw values 3 and 4 for
    // one name bring the count to 2, and lookup() then uses neither.
    if ((versym(index) & kVersionHidden) == 0 && versions_seen++ == 0) versioned = index;
    return Check::kReject;
  }
  return Check::kAccept;
}

SymbolMatch SymbolTable::lookup(const std::string& name, std::uint32_t hash,
                                const SymbolVersion* version, bool named_file) const {
  // Also guards the modulo by buckets_.size() in both branches.
  if (buckets_.empty()) return SymbolMatch::kAbsent;
  int versions_seen = 0;
  std::int64_t versioned = -1;
  std::int64_t found = -1;
  Check result = Check::kReject;
  if (gnu_) {
    if (!bloom_.empty()) {
      // The Bloom filter sets two bits per name in one 64-bit word. For hash 177670, 16 words and
      // a shift of 6, that is word 2776 % 16 = 8, bits 6 and 24. If either is clear the name is
      // certainly absent, and the symbols need not be read.
      const std::uint64_t word = bloom_[(hash / 64) % bloom_.size()];
      const unsigned bit1 = hash % 64;
      const unsigned bit2 = (hash >> (bloom_shift_ % 32)) % 64;
      if ((word >> bit1) & (word >> bit2) & 1) {
        std::uint32_t index = buckets_[hash % buckets_.size()];
        // A bucket value of 0, or one below symoffset_, holds no symbol; the test also keeps the
        // subtraction below from wrapping.
        if (index != 0 && index >= symoffset_) {
          for (; index - symoffset_ < chains_.size(); ++index) {
            const std::uint32_t chain = chains_[index - symoffset_];
            // The low bit of a chain word is the end mark, not part of the hash, so only the upper
            // 31 bits are compared.
            if (((chain ^ hash) >> 1) == 0) {
              symbols_need();
              result = check(index, name, version, named_file, versions_seen, versioned);
              if (result != Check::kReject) {
                found = index;
                break;
              }
            }
            if (chain & 1) break;
          }
        }
      }
    }
  } else {
    // SysV tables use their own hash, so `hash` is not used here. Their chains store no hash
    // values either, so each step needs the symbols.
    const std::uint32_t h = sysv_hash(name.c_str());
    std::uint64_t steps = 0;
    symbols_need();
    for (std::uint32_t symidx = buckets_[h % buckets_.size()];
         symidx != 0 && symidx < chains_.size(); symidx = chains_[symidx]) {
      if (++steps > chains_.size()) break;  // a loop in a damaged table
      result = check(symidx, name, version, named_file, versions_seen, versioned);
      if (result != Check::kReject) {
        found = symidx;
        break;
      }
    }
  }
  if (result == Check::kLoaderStops) return SymbolMatch::kLoaderStops;
  // The fallback applies only when nothing was accepted and exactly one visible later version was
  // seen.
  if (found < 0 && versions_seen == 1) found = versioned;
  if (found >= 0) {
    const Symbol symbol = this->symbol(static_cast<std::uint32_t>(found));
    // Visibility 1 is internal and 2 is hidden; default (0) and protected (3) pass. A match that
    // fails here ends the lookup as absent, with no further candidates tried.
    const unsigned visibility = symbol.other & 3;
    const unsigned bind = symbol.info >> 4;
    // Hidden and internal definitions are local; so are local bindings.
    if (visibility != 1 && visibility != 2 &&
        (bind == kBindGlobal || bind == kBindWeak || bind == kBindUnique))
      return SymbolMatch::kFound;
  }
  return SymbolMatch::kAbsent;
}
