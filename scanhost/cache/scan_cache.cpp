#include "scanhost/cache/scan_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/fd_io.h"
#include "scanhost/cache/cache_json.h"
#include "scanhost/cache/cache_place.h"
#include "scanhost/cache/row_sum.h"
#include "scanhost/lines/line_facts.h"
#include "scanhost/lines/scan_ending.h"

namespace {

using Json = nlohmann::ordered_json;

// How long a run waits for another run to finish writing.
constexpr auto kLockPatience = std::chrono::seconds(10);

// A temporary file this old is an earlier run's leftover even when its
// process number has been given to another process since.
constexpr std::int64_t kStaleSeconds = 3600;

std::string errno_text() {
  return std::strerror(errno);
}

// The temporary files of the cache `name`: "NAME.tmp.PID.N".
std::string temp_prefix(const std::string& name) {
  return name + ".tmp.";
}

// The process number in a temporary file's name, or 0 when the name is not
// one of ours.
pid_t temp_writer(const std::string& file, const std::string& prefix) {
  if (file.compare(0, prefix.size(), prefix) != 0) return 0;
  const std::string rest = file.substr(prefix.size());
  const std::size_t dot = rest.find('.');
  if (dot == 0 || dot == std::string::npos || dot + 1 == rest.size() || dot > 9) return 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (i != dot && (rest[i] < '0' || rest[i] > '9')) return 0;
  }
  return static_cast<pid_t>(std::stol(rest.substr(0, dot)));
}

// Removes the temporary files that runs killed while writing left in the
// folder `dir`. Called under the lock, when no run is writing; a file is
// removed only if it is a regular file of this user whose writer is gone,
// or one so old that its number may have passed to another process.
void temps_remove_stale(int dir, const std::string& name) {
  const int list_fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return;
  DIR* listing = ::fdopendir(list_fd);
  if (!listing) {
    ::close(list_fd);
    return;
  }
  const std::string prefix = temp_prefix(name);
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string file = entry->d_name;
    const pid_t writer = temp_writer(file, prefix);
    if (writer <= 0) continue;
    struct stat st;
    if (::fstatat(dir, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    const bool gone = ::kill(writer, 0) != 0 && errno == ESRCH;
    if (gone || now - st.st_mtime > kStaleSeconds) stale.push_back(file);
  }
  ::closedir(listing);
  for (const auto& file : stale) ::unlinkat(dir, file.c_str(), 0);
}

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

// Why a file could not be read whole, as a code beside its words.
enum class ReadRefusal { none, unreadable, not_regular, too_large };

struct BoundedRead {
  std::string text;
  ReadRefusal refusal = ReadRefusal::none;
  std::string problem;  // the refusal's words; empty on success
};

// Reads the whole file, at most `limit` bytes.
BoundedRead file_read_bounded(int fd, std::size_t limit) {
  BoundedRead read;
  const auto refuse = [&read](ReadRefusal refusal, std::string problem) {
    read.refusal = refusal;
    read.problem = std::move(problem);
    return read;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0)
    return refuse(ReadRefusal::unreadable, "cannot read it: " + errno_text());
  if (S_ISDIR(st.st_mode))
    return refuse(ReadRefusal::unreadable, std::string("cannot read it: ") + std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) return refuse(ReadRefusal::not_regular, "not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > limit)
    return refuse(ReadRefusal::too_large, "larger than " + std::to_string(limit >> 20) + " MiB");
  // A file that shrank meanwhile gives what is there, for the parse to judge.
  if (!fd_read_all(fd, static_cast<std::size_t>(st.st_size), read.text))
    return refuse(ReadRefusal::unreadable, "cannot read it: " + errno_text());
  return read;
}

// Which file it is, and whether it is empty: other runs' writes change
// neither, replacing or emptying the file both.
std::string stamp_of(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
         (st.st_size == 0 ? "empty" : "full");
}


// Waits a bounded time for the exclusive lock of `fd`.
bool lock_take(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// How a database file begins; the application's number and the version of
// its tables lie at these offsets of its header, big-endian.
const char kDatabaseMagic[] = "SQLite format 3";
constexpr std::size_t kHeaderSize = 100;
constexpr std::size_t kUserVersionAt = 60;
constexpr std::size_t kApplicationIdAt = 68;

std::uint32_t big_endian(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

// What lies at the cache's path, told from its first bytes without SQLite,
// which must not open another program's database (it could write to it).
enum class Kind {
  missing,
  empty,          // an empty file: nothing to lose, it becomes the cache
  ours,           // a database of ours, of this version
  other_version,  // of ours, of another version: rebuilt
  other_database,
  text,  // anything else: perhaps a JSON cache of an earlier release
};

struct Look {
  Kind kind = Kind::missing;
  std::string problem;  // the file cannot be read, or may not be trusted
  std::int64_t version = 0;
  std::string stamp;
  std::uint64_t size = 0;
  uid_t owner = 0;
};

// Looks at the file, opened without waiting on a special file and without
// following a symbolic link (`path` is resolved); its type, owner and mode
// are judged on the descriptor opened. `fd_out`, when given, receives that
// descriptor for further reading: a descriptor of a database, which is
// closed with sqlite_file_close.
Look file_look(const std::string& path, int* fd_out = nullptr) {
  Look look;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) look.problem = "cannot read it: " + errno_text();
    return look;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    look.problem = S_ISDIR(st.st_mode) ? std::string("cannot read it: ") + std::strerror(EISDIR)
                                       : "not a regular file";
    sqlite_file_close(fd);
    return look;
  }
  look.problem = cache_file_owner_refused(st);
  if (!look.problem.empty()) {
    sqlite_file_close(fd);
    return look;
  }
  look.stamp = stamp_of(st);
  look.size = static_cast<std::uint64_t>(st.st_size);
  look.owner = st.st_uid;
  unsigned char header[kHeaderSize];
  const ssize_t got = ::pread(fd, header, sizeof header, 0);
  if (got < 0) {
    look.problem = "cannot read it: " + errno_text();
  } else if (got == 0) {
    look.kind = Kind::empty;
  } else if (static_cast<std::size_t>(got) < kHeaderSize ||
             std::memcmp(header, kDatabaseMagic, sizeof kDatabaseMagic) != 0) {
    look.kind = Kind::text;
  } else if (big_endian(header + kApplicationIdAt) != kCacheApplicationId) {
    look.kind = Kind::other_database;
  } else {
    look.version = static_cast<std::int32_t>(big_endian(header + kUserVersionAt));
    look.kind = look.version == kCacheVersion ? Kind::ours : Kind::other_version;
  }
  if (fd_out && look.problem.empty()) {
    *fd_out = fd;
  } else {
    sqlite_file_close(fd);
  }
  return look;
}

// The sets of a JSON cache of an earlier release. Empty `problem` when it
// is one; `foreign` when it may be anything.
CacheFile json_read(int fd, bool& too_large) {
  CacheFile file;
  const BoundedRead read = file_read_bounded(fd, kMaxCacheJsonBytes);
  too_large = read.refusal == ReadRefusal::too_large;
  if (read.refusal != ReadRefusal::none) {
    file.problem = read.problem;
    file.foreign = too_large;
    return file;
  }
  return cache_json_parse(read.text);
}

CacheFile json_read_path(const std::string& path) {
  CacheFile file;
  int fd = -1;
  const Look look = file_look(path, &fd);
  if (look.kind != Kind::text) {
    sqlite_file_close(fd);
    file.problem = "no JSON cache";
    return file;
  }
  bool too_large = false;
  file = json_read(fd, too_large);
  ::close(fd);
  return file;
}

// Whether a failure says the file is damaged, rather than that it could not
// be reached (busy past the patience, a read error, no room).
bool damage_code(int code) {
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

// The words for a failure of the database.
std::string db_problem(const SqliteDb& db) {
  if (damage_code(db.code())) return "a damaged database";
  return "cannot read it: " + db.error();
}

// Settings of every connection: wait for other runs rather than fail, and
// let readers and the one writer work at once (a connection that only
// reads leaves the file's journal mode as it is).
bool db_prepare(SqliteDb& db, bool read_only = false) {
  if (!db.ok()) return false;
  sqlite3_busy_timeout(db.get(), static_cast<int>(
                                     std::chrono::milliseconds(kLockPatience).count()));
  if (!db.exec("PRAGMA cell_size_check=ON")) return false;
  return read_only ||
         (db.exec("PRAGMA journal_mode=WAL") && db.exec("PRAGMA synchronous=NORMAL"));
}

// The tables of a new database, marked as this program's.
bool db_create(SqliteDb& db) {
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

// Writes `sets` (the most recently used first) into the database.
bool sets_write(SqliteDb& db, const std::vector<CacheSet>& sets) {
  SqliteStatement add_set(db.get(), "INSERT INTO sets(context, used) VALUES(?, ?)");
  SqliteStatement add_entry(db.get(), "INSERT INTO " ENTRY_COLUMNS);
  if (!add_set.ok() || !add_entry.ok()) return db.check(sqlite3_errcode(db.get()));
  for (std::size_t i = 0; i < sets.size() && i < kMaxCacheSets; ++i) {
    add_set.reset();
    add_set.bind_text(1, sets[i].context);
    add_set.bind_int(2, static_cast<std::int64_t>(sets.size() - i));
    if (!db.check(add_set.step())) return false;
    const std::int64_t set = sqlite3_last_insert_rowid(db.get());
    for (const auto& [bundle, entry] : sets[i].entries) {
      entry_bind(add_entry, set, bundle, entry);
      if (!db.check(add_entry.step())) return false;
    }
  }
  return true;
}

// Makes a new database holding `sets` in the folder `dir` and renames it
// over `name` there; neither is reached through a symbolic link. The old
// file's journal goes first, so that it is never applied to the new one.
std::string db_replace(int dir, const std::string& folder, const std::string& name,
                       const std::vector<CacheSet>& sets) {
  const std::string prefix = temp_prefix(name) + std::to_string(::getpid()) + ".";
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = prefix + std::to_string(attempt);
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return "cannot write it: " + errno_text();
  ::close(fd);
  std::string problem;
  {
    SqliteDb db(folder + "/" + temp, SqliteOpen::write);
    // A journal of its own name would be lost in the rename, and a file
    // that is not whole is never renamed: none is kept, and the file is
    // on disk before the rename.
    const bool made = db.ok() && db.exec("PRAGMA journal_mode=MEMORY") &&
                      db.exec("PRAGMA synchronous=FULL") &&
                      db.exec("BEGIN") && db_create(db) && sets_write(db, sets) &&
                      db.exec("COMMIT");
    if (!made) problem = "cannot write it: " + db.error();
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    if (!problem.empty()) break;
    if (::unlinkat(dir, (name + suffix).c_str(), 0) != 0 && errno != ENOENT) {
      problem = "cannot write it: " + errno_text();
    }
  }
  if (problem.empty() && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    problem = "cannot write it: " + errno_text();
  }
  if (!problem.empty()) ::unlinkat(dir, temp.c_str(), 0);
  return problem;
}

// The keys of the rows of `table` beyond the kMaxCacheSets most recently
// used (by its column "used"), as a subquery.
std::string beyond_most_recent(const char* table, const char* key) {
  return std::string("(SELECT ") + key + " FROM " + table +
         " ORDER BY used DESC LIMIT -1 OFFSET " + std::to_string(kMaxCacheSets) + ")";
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
  const std::string trim =
      "DELETE FROM spec_searches WHERE folders IN " + beyond_most_recent("spec_searches", "folders");
  return db.exec(trim.c_str());
}

// Applies the changes to the set of `context` in one transaction.
bool changes_write(SqliteDb& db, const std::string& context,
                   const std::map<std::string, std::optional<CacheEntry>>& changes,
                   const CacheEntries& kept, const SpecSearchMemo* search) {
  if (!db.exec("BEGIN IMMEDIATE")) return false;
  bool most_recent = false;
  std::int64_t set = set_find(db, context, most_recent);
  bool ok = set >= 0;
  const bool set_new = set == 0;
  if (ok && (set_new || !most_recent)) {
    SqliteStatement use(db.get(),
                        set_new ? "INSERT INTO sets(context, used) VALUES(?,"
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
    const std::string trim = "DELETE FROM entries WHERE set_id IN " + beyond +
                             ";DELETE FROM sets WHERE id IN " + beyond;
    ok = db.exec(trim.c_str());
  }
  if (ok && search) ok = spec_search_write(db, *search);
  if (ok) return db.exec("COMMIT");
  // The failure stays noted; the rollback's own answer does not matter.
  sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

}  // namespace

std::string cache_default_path(const char* xdg_cache_home, const char* home) {
  if (xdg_cache_home && xdg_cache_home[0] == '/') {
    return std::string(xdg_cache_home) + "/scanhost/cache.sqlite";
  }
  if (home && *home) return std::string(home) + "/.cache/scanhost/cache.sqlite";
  return {};
}

std::string cache_json_path(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "cache.json";
}

CacheLines::CacheLines(std::unique_ptr<SqliteDb> db, std::int64_t set)
    : db_(std::move(db)), set_(set) {
  find_ = std::make_unique<SqliteStatement>(
      db_->get(),
      "SELECT line, facts, sum FROM entries INDEXED BY entries_by_bundle"
      " WHERE set_id=? AND bundle=?");
}

CacheLines::~CacheLines() = default;

CacheLines::Read CacheLines::line(const std::string& bundle, const CacheEntry& compared,
                                  std::string& text, std::string& facts) {
  if (!find_->ok()) {
    if (problem_.empty()) problem_ = "a damaged database";
    return Read::none;
  }
  find_->reset();
  find_->bind_int(1, set_);
  find_->bind_blob(2, bundle);
  const int code = find_->step();
  if (code == SQLITE_ROW) {
    find_->column_bytes_to(1, facts);
    find_->column_bytes_to(0, text);
    const auto stored = static_cast<std::uint64_t>(find_->column_int(2));
    return entry_sum(set_, bundle, compared, facts, text) == stored ? Read::whole : Read::damaged;
  }
  if (code != SQLITE_DONE && problem_.empty()) {
    db_->check(code);
    problem_ = db_problem(*db_);
  }
  return Read::none;
}

CacheOpen cache_open(const std::string& path, const std::string& json_path, bool read_only) {
  CacheOpen open;
  int fd = -1;
  const Look look = file_look(path, &fd);
  open.stamp = look.stamp;
  open.problem = look.problem;
  switch (look.kind) {
    case Kind::missing:
      // The cache of an earlier release, read this once.
      if (!json_path.empty() && look.problem.empty()) {
        CacheFile file = json_read_path(json_path);
        open.convert = file.problem.empty() && !file.sets.empty();
        if (file.problem.empty()) open.json_sets = std::move(file.sets);
      }
      break;
    case Kind::empty:
      break;
    case Kind::other_database:
      open.problem = "not a scanhost cache";
      open.foreign = true;
      break;
    case Kind::other_version:
      open.problem = "format version " + std::to_string(look.version) + ", not " +
                     std::to_string(kCacheVersion);
      break;
    case Kind::text: {
      bool too_large = false;
      CacheFile file = json_read(fd, too_large);
      if (file.problem.empty()) {
        open.convert = true;
        open.json_sets = std::move(file.sets);
      } else {
        // Unread, a file that large may be anything.
        open.problem = too_large ? file.problem : "not a scanhost cache";
        open.foreign = true;
      }
      break;
    }
    case Kind::ours: {
      // A cache that cannot be written, with no log beside it: no run of
      // the user's could write it meanwhile, and a folder that cannot be
      // written could not hold the log and index that a reader's locks need.
      struct stat st;
      const bool unchanging =
          read_only && ::lstat((path + "-wal").c_str(), &st) != 0 && errno == ENOENT;
      open.db = std::make_unique<SqliteDb>(path, !read_only   ? SqliteOpen::write
                                                 : unchanging ? SqliteOpen::read_unchanging
                                                              : SqliteOpen::read);
      // A run reads most pages once: a small page cache reuses its memory,
      // where every fresh page of memory costs a fault.
      if (!db_prepare(*open.db, read_only) || !open.db->exec("PRAGMA cache_size=-64") ||
          !open.db->exec("BEGIN")) {
        open.problem = db_problem(*open.db);
      }
      break;
    }
  }
  // Kept open while the connection is: closing it would drop the
  // connection's locks.
  sqlite_file_close(fd);
  return open;
}

std::optional<SpecSearchMemo> cache_spec_search(CacheOpen& open, const std::string& folders,
                                                bool& damaged) {
  if (!open.db || !open.problem.empty()) return std::nullopt;
  SqliteDb& db = *open.db;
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

std::uint64_t cache_entry_sum(std::int64_t set, const std::string& bundle,
                              const CacheEntry& entry) {
  return entry_sum(set, bundle, entry, entry.facts, entry.line);
}

std::uint64_t cache_search_sum(const SpecSearchMemo& search) {
  return row_sum({search.folders, search.inputs, search.found, search.specs});
}

CacheRead cache_set_read(CacheOpen open, const std::string& context) {
  CacheRead read;
  read.stamp = std::move(open.stamp);
  read.problem = std::move(open.problem);
  read.foreign = open.foreign;
  read.convert = open.convert;
  for (std::size_t i = 0; i < open.json_sets.size(); ++i) {
    if (open.json_sets[i].context != context) continue;
    read.entries = std::move(open.json_sets[i].entries);
    read.most_recent = i == 0;
  }
  if (!open.db || !read.problem.empty()) return read;
  bool most_recent = false;
  const std::int64_t set = open.db->ok() ? set_find(*open.db, context, most_recent) : -1;
  if (set > 0 && entries_read(*open.db, set, read.entries)) {
    read.most_recent = most_recent;
    read.lines = std::make_unique<CacheLines>(std::move(open.db), set);
  } else if (set != 0) {
    read.entries.clear();
    read.problem = db_problem(*open.db);
  }
  return read;
}

CacheRead cache_read(const std::string& path, const std::string& context,
                     const std::string& json_path, bool read_only) {
  return cache_set_read(cache_open(path, json_path, read_only), context);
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

std::string cache_stamp(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? stamp_of(st) : std::string();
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

std::string cache_update(const std::string& path, const std::string& context,
                         const std::map<std::string, std::optional<CacheEntry>>& changes,
                         const CacheEntries& kept, bool chosen, const std::string& json_path,
                         const SpecSearchMemo* search) {
  const CachePlace place = cache_place_find(path, chosen, !chosen);
  if (!place.problem.empty()) return place.problem + "; not written";
  const int dir = ::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return "cannot open its folder " + place.folder + ": " + errno_text();
  const std::string lock_path = place.folder + "/" + place.name + ".lock";
  const int lock = ::openat(dir, (place.name + ".lock").c_str(),
                            O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  struct stat st;
  if (lock < 0 || ::fstat(lock, &st) != 0 || !S_ISREG(st.st_mode)) {
    const std::string problem = lock < 0 && errno == ELOOP
                                    ? "its lock " + lock_path + " is a symbolic link; not written"
                                : lock < 0 ? "cannot open " + lock_path + ": " + errno_text()
                                           : "its lock " + lock_path + " is not a regular file";
    if (lock >= 0) ::close(lock);
    ::close(dir);
    return problem;
  }
  if (!lock_take(lock)) {
    ::close(lock);
    ::close(dir);
    return "another run holds " + lock_path;
  }
  temps_remove_stale(dir, place.name);
  const std::string file = place.folder + "/" + place.name;
  std::string problem;
  // What is there decides: a database of ours is updated in place; a
  // scanhost cache of another kind of this user's, or nothing, is replaced
  // by a new one. Anything else is left alone, wherever it lies.
  int fd = -1;
  const Look look = file_look(file, &fd);
  std::vector<CacheSet> sets;
  bool replace = false;
  // Only a scanhost cache of this user's own is ever replaced (root's may
  // be read, not renamed over).
  const bool others = look.kind != Kind::missing && look.owner != ::geteuid();
  if (!look.problem.empty()) {
    problem = look.problem + "; not written";
  } else if (look.kind == Kind::text) {
    bool too_large = false;
    CacheFile old = json_read(fd, too_large);
    if (!old.problem.empty()) {
      problem = (too_large ? old.problem : "not a scanhost cache") + "; not written";
    }
    sets = std::move(old.sets);
    replace = true;
  } else if (look.kind == Kind::other_database) {
    problem = "not a scanhost cache; not written";
  } else if (look.kind == Kind::missing || look.kind == Kind::empty ||
             look.kind == Kind::other_version) {
    if (look.kind == Kind::missing && !json_path.empty()) {
      CacheFile old = json_read_path(json_path);
      if (old.problem.empty()) sets = std::move(old.sets);
    }
    replace = true;
  }
  if (problem.empty() && others) {
    // A scanhost cache, but not this user's: it is neither written nor replaced.
    problem = "owned by another user (uid " + std::to_string(look.owner) + "); not written";
  }
  if (problem.empty() && replace) problem = db_replace(dir, place.folder, place.name, sets);
  // A damaged database is replaced, and the changes go into the new one.
  for (int attempt = 0; problem.empty() && attempt < 2; ++attempt) {
    bool damaged = false;
    {
      SqliteDb db(file, SqliteOpen::write);
      if (db_prepare(db) && changes_write(db, context, changes, kept, search)) break;
      damaged = attempt == 0 && damage_code(db.code());
      if (!damaged) problem = "cannot write it: " + db.error();
    }
    if (damaged) problem = db_replace(dir, place.folder, place.name, {});
  }
  sqlite_file_close(fd);
  ::close(lock);  // releases the lock
  ::close(dir);
  return problem;
}
