#include "scanhost/cache/cache_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "common/unique_fd.h"
#include "scanhost/cache/cache_place.h"

namespace {

// A temporary file this old is an earlier run's leftover even when its
// process number has been given to another process since.
constexpr std::int64_t kStaleSeconds = 3600;

std::string errno_text() {
  return std::strerror(errno);
}

// A descriptor of the database file, closed through sqlite_file_close: a
// close while a connection has the file open would drop its locks.
class DbFileFd {
 public:
  DbFileFd() = default;
  explicit DbFileFd(int fd) : fd_(fd) {}
  DbFileFd(DbFileFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  DbFileFd& operator=(DbFileFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~DbFileFd() { sqlite_file_close(fd_); }

  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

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
  UniqueFd list_fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!list_fd) return;
  DIR* listing = ::fdopendir(list_fd.get());
  if (!listing) return;
  list_fd.release();  // the listing's now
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

// Which file it is, and whether it is empty: other runs' writes change
// neither, replacing or emptying the file both.
std::string stamp_of(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
         (st.st_size == 0 ? "empty" : "full");
}

// Waits a bounded time for the exclusive lock of `fd`.
bool lock_take(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kCachePatience;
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
  kMissing,
  kEmpty,         // an empty file: nothing to lose, it becomes the cache
  kOurs,          // a database of ours, of this version
  kOtherVersion,  // of ours, of another version: rebuilt
  kOtherDatabase,
  kOther,  // anything else
};

struct Look {
  Kind kind = Kind::kMissing;
  std::string problem;  // the file cannot be read, or may not be trusted
  std::int64_t version = 0;
  std::string stamp;
  std::uint64_t size = 0;
  uid_t owner = 0;
};

// Looks at the file, opened without waiting on a special file and without
// following a symbolic link (`path` is resolved); its type, owner and mode
// are judged on the descriptor opened. `fd_out`, when given, receives that
// descriptor, to be held as long as a connection to the file is open.
Look file_look(const std::string& path, DbFileFd* fd_out = nullptr) {
  Look look;
  DbFileFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno != ENOENT) look.problem = "cannot read it: " + errno_text();
    return look;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    look.problem = S_ISDIR(st.st_mode) ? std::string("cannot read it: ") + std::strerror(EISDIR)
                                       : "not a regular file";
    return look;
  }
  look.problem = cache_file_owner_refused(st);
  if (!look.problem.empty()) return look;
  look.stamp = stamp_of(st);
  look.size = static_cast<std::uint64_t>(st.st_size);
  look.owner = st.st_uid;
  unsigned char header[kHeaderSize];
  const ssize_t got = ::pread(fd.get(), header, sizeof header, 0);
  if (got < 0) {
    look.problem = "cannot read it: " + errno_text();
  } else if (got == 0) {
    look.kind = Kind::kEmpty;
  } else if (static_cast<std::size_t>(got) < kHeaderSize ||
             std::memcmp(header, kDatabaseMagic, sizeof kDatabaseMagic) != 0) {
    look.kind = Kind::kOther;
  } else if (big_endian(header + kApplicationIdAt) != kCacheApplicationId) {
    look.kind = Kind::kOtherDatabase;
  } else {
    look.version = static_cast<std::int32_t>(big_endian(header + kUserVersionAt));
    look.kind = look.version == kCacheVersion ? Kind::kOurs : Kind::kOtherVersion;
  }
  if (fd_out && look.problem.empty()) *fd_out = std::move(fd);
  return look;
}

// Makes a new, empty database in the folder `dir` and renames it over
// `name` there; neither is reached through a symbolic link. The old
// file's journal goes first, so that it is never applied to the new one.
std::string db_replace(int dir, const std::string& folder, const std::string& name) {
  const std::string prefix = temp_prefix(name) + std::to_string(::getpid()) + ".";
  std::string temp;
  UniqueFd fd;
  for (int attempt = 0; !fd && attempt < 100; ++attempt) {
    temp = prefix + std::to_string(attempt);
    fd.reset(
        ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) return "cannot write it: " + errno_text();
  // SQLite opens the file by its name; no connection holds it yet.
  fd.reset();
  std::string problem;
  {
    SqliteDb db(folder + "/" + temp, SqliteOpen::kWrite);
    // A journal of its own name would be lost in the rename, and a file
    // that is not whole is never renamed: none is kept, and the file is
    // on disk before the rename.
    const bool made = db.ok() && db.exec("PRAGMA journal_mode=MEMORY") &&
                      db.exec("PRAGMA synchronous=FULL") && db.exec("BEGIN") && store_create(db) &&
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

}  // namespace

std::string cache_default_path(const char* xdg_cache_home, const char* home) {
  if (xdg_cache_home && xdg_cache_home[0] == '/') {
    return std::string(xdg_cache_home) + "/scanhost/cache.sqlite";
  }
  if (home && *home) return std::string(home) + "/.cache/scanhost/cache.sqlite";
  return {};
}

CacheOpen cache_file_open(const std::string& path, bool read_only) {
  CacheOpen open;
  // Held while the connection is: closing it would drop the connection's locks.
  DbFileFd fd;
  const Look look = file_look(path, &fd);
  open.stamp = look.stamp;
  open.problem = look.problem;
  switch (look.kind) {
    case Kind::kMissing:
    case Kind::kEmpty:
      break;
    case Kind::kOtherDatabase:
    case Kind::kOther:
      open.problem = "not a scanhost cache";
      open.foreign = true;
      break;
    case Kind::kOtherVersion:
      open.problem = "format version " + std::to_string(look.version) + ", not " +
                     std::to_string(kCacheVersion);
      break;
    case Kind::kOurs: {
      // A cache that cannot be written, with no log beside it: no run of
      // the user's could write it meanwhile, and a folder that cannot be
      // written could not hold the log and index that a reader's locks need.
      struct stat st;
      const bool unchanging =
          read_only && ::lstat((path + "-wal").c_str(), &st) != 0 && errno == ENOENT;
      open.db = std::make_unique<SqliteDb>(path, !read_only   ? SqliteOpen::kWrite
                                                 : unchanging ? SqliteOpen::kReadUnchanging
                                                              : SqliteOpen::kRead);
      // A run reads most pages once: a small page cache reuses its memory,
      // where every fresh page of memory costs a fault.
      if (!store_prepare(*open.db, read_only) || !open.db->exec("PRAGMA cache_size=-64") ||
          !open.db->exec("BEGIN")) {
        open.problem = store_problem(*open.db);
      }
      break;
    }
  }
  return open;
}

CacheRead cache_set_read(CacheOpen open, const std::string& context) {
  CacheRead read;
  read.stamp = std::move(open.stamp);
  read.problem = std::move(open.problem);
  read.foreign = open.foreign;
  if (!open.db || !read.problem.empty()) return read;
  bool most_recent = false;
  const std::int64_t set = store_set_read(*open.db, context, read.entries, most_recent);
  if (set > 0) {
    read.most_recent = most_recent;
    read.lines = std::make_unique<StoredLines>(std::move(open.db), set);
  } else if (set != 0) {
    read.entries.clear();
    read.problem = store_problem(*open.db);
  }
  return read;
}

CacheRead cache_read(const std::string& path, const std::string& context, bool read_only) {
  return cache_set_read(cache_file_open(path, read_only), context);
}

std::string cache_stamp(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? stamp_of(st) : std::string();
}

std::string cache_update(const CacheUpdate& update) {
  const CachePlace place = cache_place_find(update.path, update.chosen, !update.chosen);
  if (!place.problem.empty()) return place.problem + "; not written";
  const UniqueFd dir(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return "cannot open its folder " + place.folder + ": " + errno_text();
  const std::string lock_path = place.folder + "/" + place.name + ".lock";
  // Released when closed.
  const UniqueFd lock(::openat(dir.get(), (place.name + ".lock").c_str(),
                               O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  struct stat st;
  if (!lock || ::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return !lock && errno == ELOOP ? "its lock " + lock_path + " is a symbolic link; not written"
           : !lock                 ? "cannot open " + lock_path + ": " + errno_text()
                                   : "its lock " + lock_path + " is not a regular file";
  }
  if (!lock_take(lock.get())) return "another run holds " + lock_path;
  temps_remove_stale(dir.get(), place.name);
  const std::string file = place.folder + "/" + place.name;
  std::string problem;
  // What is there decides: a database of ours is updated in place; a
  // scanhost cache of another version of this user's, or nothing, is
  // replaced by a new one. Anything else is left alone, wherever it lies.
  DbFileFd fd;
  const Look look = file_look(file, &fd);
  const bool replace =
      look.kind == Kind::kMissing || look.kind == Kind::kEmpty || look.kind == Kind::kOtherVersion;
  if (!look.problem.empty()) {
    problem = look.problem + "; not written";
  } else if (look.kind == Kind::kOtherDatabase || look.kind == Kind::kOther) {
    problem = "not a scanhost cache; not written";
  } else if (look.kind != Kind::kMissing && look.owner != ::geteuid()) {
    // A scanhost cache, but not this user's: it is neither written nor
    // replaced (root's may be read, not renamed over).
    problem = "owned by another user (uid " + std::to_string(look.owner) + "); not written";
  }
  if (problem.empty() && replace) problem = db_replace(dir.get(), place.folder, place.name);
  // A damaged database is replaced, and the changes go into the new one.
  for (int attempt = 0; problem.empty() && attempt < 2; ++attempt) {
    bool damaged = false;
    {
      SqliteDb db(file, SqliteOpen::kWrite);
      if (store_prepare(db) && store_changes_write(db, update.context, update.changes, update.kept,
                                                   update.search ? &*update.search : nullptr)) {
        break;
      }
      damaged = attempt == 0 && store_damage_code(db.code());
      if (!damaged) problem = "cannot write it: " + db.error();
    }
    if (damaged) problem = db_replace(dir.get(), place.folder, place.name);
  }
  return problem;
}
