// Any bytes in one stored row of the cache, as damage or a hand edit leaves
// them in a file that SQLite itself still reads whole. The reader must never
// crash; it must give a row's line and facts only when the row matches the
// sum its writer would store, and then as they were stored; and a row
// written with that sum must read as damaged once any one byte of its line
// changes.
//
// An input is a byte of flags (1: the row is stored with the writer's sum,
// else with the input's), then the columns, each as a 32-bit length, least
// significant byte first, and its bytes: bundle, fingerprint, ending, line,
// facts, kill_after, memory_limit and sum (the last three 8 bytes each,
// least significant first). Columns cut short are empty or zero.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scanhost/cache/cache_file.h"
#include "scanhost/cache/sqlite_db.h"
#include "scanhost/lines/line_facts.h"

namespace {

const char kContext[] = R"({"scanner":"s"})";

// The columns of the input, taken in turn.
class Columns {
 public:
  Columns(const std::uint8_t* data, std::size_t size) : at_(data), end_(data + size) {}

  std::string next() {
    std::uint32_t length = 0;
    for (int i = 0; i < 4 && at_ < end_; ++i) length |= std::uint32_t{*at_++} << (8 * i);
    const std::size_t left = static_cast<std::size_t>(end_ - at_);
    const std::size_t taken = length < left ? length : left;
    std::string bytes(reinterpret_cast<const char*>(at_), taken);
    at_ += taken;
    return bytes;
  }

  std::uint64_t number() {
    const std::string bytes = next();
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) {
      value |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    }
    return value;
  }

 private:
  const std::uint8_t* at_;
  const std::uint8_t* end_;
};

// A database of this program's tables with one set, made once; each input's
// row takes the place of the one before.
const std::string& db_path() {
  static const std::string path = [] {
    char name[] = "/tmp/fuzz_cache_row.XXXXXX";
    if (!::mkdtemp(name)) std::abort();
    const std::string file = std::string(name) + "/cache.sqlite";
    CacheEntry entry;
    entry.ending = "report";
    if (!cache_update({file, true, kContext, {{"/l/x.lv2", entry}}, {}, {}}).empty()) std::abort();
    return file;
  }();
  return path;
}

// Stores the row as set `set`'s only entry; false when SQLite refuses it (a
// kill_after that is no number).
bool row_store(std::int64_t set, const std::string& bundle, const CacheEntry& entry,
               std::uint64_t sum) {
  SqliteDb db(db_path(), SqliteOpen::kWrite);
  if (!db.ok() || !db.exec("PRAGMA synchronous=OFF") || !db.exec("DELETE FROM entries")) {
    std::abort();
  }
  SqliteStatement put(db.get(),
                      "INSERT INTO entries(set_id, bundle, fingerprint, kill_after, memory_limit,"
                      " ending, line, facts, sum) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
  put.bind_int(1, set);
  put.bind_blob(2, bundle);
  put.bind_blob(3, entry.fingerprint);
  put.bind_double(4, entry.kill_after);
  put.bind_int(5, static_cast<std::int64_t>(entry.memory_limit));
  put.bind_text(6, entry.ending);
  put.bind_text(7, entry.line);
  put.bind_blob(8, entry.facts);
  put.bind_int(9, static_cast<std::int64_t>(sum));
  return put.step() == SQLITE_DONE;
}

// The row read back as a run reads it.
StoredLines::Read row_read(const std::string& bundle, std::string& line, std::string& facts) {
  CacheRead read = cache_read(db_path(), kContext);
  if (!read.problem.empty() || !read.lines || read.entries.size() != 1) std::abort();
  const auto entry = read.entries.find(bundle);
  if (entry == read.entries.end()) std::abort();
  return read.lines->line(bundle, entry->second, line, facts);
}

std::int64_t set_of_context() {
  SqliteDb db(db_path(), SqliteOpen::kWrite);
  SqliteStatement find(db.get(), "SELECT id FROM sets");
  if (find.step() != SQLITE_ROW) std::abort();
  return find.column_int(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool summed = (data[0] & 1) != 0;
  Columns columns(data + 1, size - 1);
  const std::string bundle = columns.next();
  CacheEntry entry;
  entry.fingerprint = columns.next();
  entry.ending = columns.next();
  entry.line = columns.next();
  entry.facts = columns.next();
  const std::uint64_t kill_after = columns.number();
  std::memcpy(&entry.kill_after, &kill_after, sizeof kill_after);
  entry.memory_limit = columns.number();
  const std::uint64_t given_sum = columns.number();
  // SQLite keeps no NaN, and reads a negative zero back as zero: no limit
  // of a run is either.
  if (std::isnan(entry.kill_after) || (entry.kill_after == 0 && std::signbit(entry.kill_after))) {
    return 0;
  }

  static const std::int64_t set = set_of_context();
  const std::uint64_t writers = cache_entry_sum(set, bundle, entry);
  const std::uint64_t stored = summed ? writers : given_sum;
  if (!row_store(set, bundle, entry, stored)) std::abort();
  std::string line = "left from before", facts = "left from before";
  const StoredLines::Read read = row_read(bundle, line, facts);
  if (read == StoredLines::Read::kNone) std::abort();
  if ((read == StoredLines::Read::kWhole) != (stored == writers)) std::abort();
  if (read == StoredLines::Read::kWhole) {
    if (line != entry.line || facts != entry.facts) std::abort();
    // What a run then makes of them.
    cache_line_read(line);
    line_facts_decode(facts);
  }
  if (summed && !entry.line.empty()) {
    CacheEntry changed = entry;
    const std::size_t at = given_sum % changed.line.size();
    changed.line[at] = static_cast<char>(changed.line[at] ^ (1 + (given_sum >> 56) % 255));
    if (!row_store(set, bundle, changed, writers)) std::abort();
    if (row_read(bundle, line, facts) != StoredLines::Read::kDamaged) std::abort();
  }
  return 0;
}
