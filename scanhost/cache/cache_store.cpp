#include "scanhost/cache/cache_store.h"

#include <signal.h>

#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

#include "scanhost/cache/row_sum.h"
#include "scanhost/lines/line_facts.h"

namespace {

// One write transaction: rolled back unless committed, so that every way
// out of a write leaves the database as it was.
class StoreTransaction {
 public:
  explicit StoreTransaction(SqliteDb& db) : db_(db), open_(db.exec("BEGIN IMMEDIATE")) {}
  ~StoreTransaction() {
    // The failure stays noted; the rollback's own answer does not matter.
    if (open_) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  StoreTransaction(const StoreTransaction&) = delete;
  StoreTransaction& operator=(const StoreTransaction&) = delete;

  bool begun() const { return open_; }
  bool commit() {
    open_ = !db_.exec("COMMIT");
    return !open_;
  }

 private:
  SqliteDb& db_;
  bool open_;
};

// The sum of an entry's row: the columns that a run compares taken from
// `compared`, its facts and line given apart, as they are read later.
std::uint64_t entry_sum(std::int64_t set, const std::string& bundle, const CacheEntry& compared,
                        std::string_view facts, std::string_view line) {
  std::uint64_t kill_after;
  std::memcpy(&kill_after, &compared.kill_after, sizeof kill_after);
  // The line last: no change to it can cancel out in a column after it.
  return row_sum({number_bytes(static_cast<std::uint64_t>(set)), bundle, compared.fingerprint,
                  number_bytes(kill_after), number_bytes(compared.memory_limit), compared.ending,
                  facts, line});
}

// The set's number and whether it is the most recently used one; 0 when
// the database holds no set for the context.
std::int64_t set_find(SqliteDb& db, const std::string& context, bool& most_recent) {
  SqliteStatement find(db.get(),
                       "SELECT id, used = (SELECT max(used) FROM sets) FROM sets WHERE context=?");
  if (!find.ok()) {
    db.check(sqlite3_errcode(db.get()));
    return -1;
  }
  find.bind_text(1, context);
  const int code = find.step();
  if (code == SQLITE_ROW) {
    most_recent = find.column_int(1) != 0;
    return find.column_int(0);
  }
  return db.check(code) ? 0 : -1;
}

// The entries of a set, without their lines.
bool entries_read(SqliteDb& db, std::int64_t set, CacheEntries& entries) {
  SqliteStatement all(db.get(),
                      "SELECT bundle, fingerprint, kill_after, memory_limit, ending FROM entries"
                      " INDEXED BY entries_compared WHERE set_id=?");
  if (!all.ok()) return db.check(sqlite3_errcode(db.get()));
  all.bind_int(1, set);
  int code;
  while ((code = all.step()) == SQLITE_ROW) {
    CacheEntry entry;
    entry.fingerprint = all.column_bytes(1);
    entry.kill_after = all.column_double(2);
    entry.memory_limit = static_cast<std::uint64_t>(all.column_int(3));
    entry.ending = all.column_bytes(4);
    entries.emplace(all.column_bytes(0), std::move(entry));
  }
  return db.check(code);
}

// The columns of an insert into entries, which entry_bind fills in order.
#define ENTRY_COLUMNS                                                                        \
  "entries(set_id, bundle, fingerprint, kill_after, memory_limit, ending, line, facts, sum)" \
  " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)"

// Binds an entry of set `set` to the values of an insert into entries.
void entry_bind(SqliteStatement& statement, std::int64_t set, const std::string& bundle,
                const CacheEntry& entry) {
  statement.reset();
  statement.bind_int(1, set);
  statement.bind_blob(2, bundle);
  statement.bind_blob(3, entry.fingerprint);
  statement.bind_double(4, entry.kill_after);
  statement.bind_int(5, static_cast<std::int64_t>(entry.memory_limit));
  statement.bind_text(6, entry.ending);
  statement.bind_text(7, entry.line);
  statement.bind_blob(8, entry.facts);
  statement.bind_int(9, static_cast<std::int64_t>(cache_entry_sum(set, bundle, entry)));
}

// The keys of the rows of `table` beyond the kMaxCacheSets most recently
// used (by its column "used"), as a subquery.
std::string beyond_most_recent(const char* table, const char* key) {
  return std::string("(SELECT ") + key + " FROM " + table + " ORDER BY used DESC LIMIT -1 OFFSET " +
         std::to_string(kMaxCacheSets) + ")";
}

// Remembers the search for its folders; the searches beyond the most
// recently stored few go.
bool spec_search_write(SqliteDb& db, const SpecSearchMemo& search) {
  SqliteStatement put(db.get(),
                      "INSERT INTO spec_searches(folders, inputs, found, specs, sum, used)"
                      " VALUES(?, ?, ?, ?, ?,"
                      " (SELECT coalesce(max(used), 0) + 1 FROM spec_searches))"
                      " ON CONFLICT(folders) DO UPDATE SET inputs=excluded.inputs,"
                      " found=excluded.found, specs=excluded.specs, sum=excluded.sum,"
                      " used=excluded.used");
  if (!put.ok()) return db.check(sqlite3_errcode(db.get()));
  put.bind_blob(1, search.folders);
  put.bind_blob(2, search.inputs);
  put.bind_text(3, search.found);
  put.bind_text(4, search.specs);
  put.bind_int(5, static_cast<std::int64_t>(cache_search_sum(search)));
  if (!db.check(put.step())) return false;
  const std::string trim = "DELETE FROM spec_searches WHERE folders IN " +
                           beyond_most_recent("spec_searches", "folders");
  return db.exec(trim.c_str());
}

}  // namespace

bool store_prepare(SqliteDb& db, bool read_only) {
  if (!db.ok()) return false;
  sqlite3_busy_timeout(db.get(),
                       static_cast<int>(std::chrono::milliseconds(kCachePatience).count()));
  if (!db.exec("PRAGMA cell_size_check=ON")) return false;
  return read_only || (db.exec("PRAGMA journal_mode=WAL") && db.exec("PRAGMA synchronous=NORMAL"));
}

bool store_create(SqliteDb& db) {
  const std::string sql =
      "PRAGMA application_id=" + std::to_string(kCacheApplicationId) +
      ";PRAGMA user_version=" + std::to_string(kCacheVersion) +
      // A set per context, the most recently used with the highest "used".
      ";CREATE TABLE IF NOT EXISTS sets(id INTEGER PRIMARY KEY, context TEXT NOT NULL UNIQUE,"
      " used INTEGER NOT NULL)"
      // An entry per set and bundle: what a run compares in columns of
      // their own, the line as printed, its facts and the sum of them all.
      ";CREATE TABLE IF NOT EXISTS entries(id INTEGER PRIMARY KEY, set_id INTEGER NOT NULL,"
      " bundle BLOB NOT NULL, fingerprint BLOB NOT NULL, kill_after REAL NOT NULL,"
      " memory_limit INTEGER NOT NULL, ending TEXT NOT NULL, line TEXT NOT NULL,"
      " facts BLOB NOT NULL, sum INTEGER NOT NULL)"
      ";CREATE UNIQUE INDEX IF NOT EXISTS entries_by_bundle ON entries(set_id, bundle)"
      // What a run compares, without the lines: read in a few pages.
      ";CREATE INDEX IF NOT EXISTS entries_compared ON entries(set_id, bundle, fingerprint,"
      " kill_after, memory_limit, ending)"
      // A search for specification bundles per LV2 path, the most recently
      // stored with the highest "used".
      ";CREATE TABLE IF NOT EXISTS spec_searches(folders BLOB PRIMARY KEY, inputs BLOB NOT NULL,"
      " found TEXT NOT NULL, specs TEXT NOT NULL, used INTEGER NOT NULL, sum INTEGER NOT NULL)";
  return db.exec(sql.c_str());
}

bool store_damage_code(int code) {
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_NOMEM:
    case SQLITE_FULL:
    case SQLITE_OK:
      return false;
    default:
      return true;
  }
}

std::string store_problem(const SqliteDb& db) {
  if (store_damage_code(db.code())) return "a damaged database";
  return "cannot read it: " + db.error();
}

std::int64_t store_set_read(SqliteDb& db, const std::string& context, CacheEntries& entries,
                            bool& most_recent) {
  const std::int64_t set = db.ok() ? set_find(db, context, most_recent) : -1;
  return set > 0 && !entries_read(db, set, entries) ? -1 : set;
}

std::optional<SpecSearchMemo> store_search_read(SqliteDb& db, const std::string& folders,
                                                bool& damaged) {
  SqliteStatement find(db.get(),
                       "SELECT inputs, found, specs, sum FROM spec_searches WHERE folders=?");
  if (!find.ok()) {
    db.check(sqlite3_errcode(db.get()));
    return std::nullopt;
  }
  find.bind_blob(1, folders);
  const int code = find.step();
  if (code != SQLITE_ROW) {
    db.check(code);
    return std::nullopt;
  }
  SpecSearchMemo search{folders, find.column_bytes(0), find.column_bytes(1), find.column_bytes(2)};
  if (cache_search_sum(search) != static_cast<std::uint64_t>(find.column_int(3))) {
    damaged = true;
    return std::nullopt;
  }
  return search;
}

bool store_changes_write(SqliteDb& db, const std::string& context, const CacheChanges& changes,
                         const CacheEntries& kept, const SpecSearchMemo* search) {
  StoreTransaction transaction(db);
  if (!transaction.begun()) return false;
  bool most_recent = false;
  std::int64_t set = set_find(db, context, most_recent);
  bool ok = set >= 0;
  const bool set_new = set == 0;
  if (ok && (set_new || !most_recent)) {
    SqliteStatement use(db.get(), set_new ? "INSERT INTO sets(context, used) VALUES(?,"
                                            " (SELECT coalesce(max(used), 0) + 1 FROM sets))"
                                          : "UPDATE sets SET used=(SELECT max(used) + 1 FROM sets)"
                                            " WHERE context=?");
    use.bind_text(1, context);
    ok = use.ok() && db.check(use.step());
    if (ok && set_new) set = sqlite3_last_insert_rowid(db.get());
  }
  if (ok) {
    SqliteStatement put(
        db.get(), "INSERT INTO " ENTRY_COLUMNS
                  " ON CONFLICT(set_id, bundle) DO UPDATE SET fingerprint=excluded.fingerprint,"
                  " kill_after=excluded.kill_after, memory_limit=excluded.memory_limit,"
                  " ending=excluded.ending, line=excluded.line, facts=excluded.facts,"
                  " sum=excluded.sum");
    SqliteStatement keep(db.get(), "INSERT OR IGNORE INTO " ENTRY_COLUMNS);
    SqliteStatement forget(db.get(), "DELETE FROM entries WHERE set_id=? AND bundle=?");
    ok = put.ok() && keep.ok() && forget.ok();
    // What this run served goes back only into a set that was lost meanwhile.
    for (auto it = kept.begin(); ok && set_new && it != kept.end(); ++it) {
      entry_bind(keep, set, it->first, it->second);
      ok = db.check(keep.step());
    }
    for (auto it = changes.begin(); ok && it != changes.end(); ++it) {
      if (it->second) {
        entry_bind(put, set, it->first, *it->second);
        ok = db.check(put.step());
      } else {
        forget.reset();
        forget.bind_int(1, set);
        forget.bind_blob(2, it->first);
        ok = db.check(forget.step());
      }
    }
  }
  if (ok && set_new) {
    // Sets beyond the most recently used few go, with their entries.
    const std::string beyond = beyond_most_recent("sets", "id");
    const std::string trim =
        "DELETE FROM entries WHERE set_id IN " + beyond + ";DELETE FROM sets WHERE id IN " + beyond;
    ok = db.exec(trim.c_str());
  }
  if (ok && search) ok = spec_search_write(db, *search);
  return ok && transaction.commit();
}

StoredLines::StoredLines(std::unique_ptr<SqliteDb> db, std::int64_t set)
    : db_(std::move(db)), set_(set) {
  find_ = std::make_unique<SqliteStatement>(
      db_->get(),
      "SELECT line, facts, sum FROM entries INDEXED BY entries_by_bundle"
      " WHERE set_id=? AND bundle=?");
}

StoredLines::~StoredLines() = default;

StoredLines::Read StoredLines::line(const std::string& bundle, const CacheEntry& compared,
                                    std::string& text, std::string& facts) {
  if (!find_->ok()) {
    if (problem_.empty()) problem_ = "a damaged database";
    return Read::kNone;
  }
  find_->reset();
  find_->bind_int(1, set_);
  find_->bind_blob(2, bundle);
  const int code = find_->step();
  if (code == SQLITE_ROW) {
    find_->column_bytes_to(1, facts);
    find_->column_bytes_to(0, text);
    const auto stored = static_cast<std::uint64_t>(find_->column_int(2));
    return entry_sum(set_, bundle, compared, facts, text) == stored ? Read::kWhole : Read::kDamaged;
  }
  if (code != SQLITE_DONE && problem_.empty()) {
    db_->check(code);
    problem_ = store_problem(*db_);
  }
  return Read::kNone;
}

std::uint64_t cache_entry_sum(std::int64_t set, const std::string& bundle,
                              const CacheEntry& entry) {
  return entry_sum(set, bundle, entry, entry.facts, entry.line);
}

std::uint64_t cache_search_sum(const SpecSearchMemo& search) {
  return row_sum({search.folders, search.inputs, search.found, search.specs});
}

std::optional<ScanLine> cache_line_read(const std::string& text) {
  return scan_line_parse(text);
}

bool cache_entry_line_set(CacheEntry& entry, const ScanLine& line) {
  std::optional<ScanLine> shown = scan_line_parse(scan_line_text(line));
  if (!shown) return false;
  shown->bundle = line.bundle;
  shown->cached = true;
  entry.line = scan_line_text(*shown);
  entry.facts = line_facts_encode(line_facts_of(*shown));
  return true;
}

bool cache_keeps_ending(Ending ending) {
  switch (ending) {
    case Ending::kReport:
    case Ending::kErrorReport:
    case Ending::kCrash:
    case Ending::kKilled:
    case Ending::kTimeout:
    case Ending::kNoReport:
    case Ending::kOutOfMemory:
    case Ending::kReportTooLarge:
      return true;
    case Ending::kSpawnFailed:
    case Ending::kNotFound:
    case Ending::kSocketError:
    case Ending::kNoResources:
    case Ending::kInterrupted:
      return false;
  }
  return false;
}

bool cache_keeps_crash(int signal) {
  // Faults that reading a bundle's files can cause in the scanner: bad
  // memory access, a failed check, arithmetic, a bad instruction, a trap, a
  // system call refused by a filter. Any other signal was sent to it.
  for (const int bundles_doing : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
    if (signal == bundles_doing) return true;
  }
  return false;
}
