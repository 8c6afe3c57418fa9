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
#include <thread>

#include "common/fd_read.h"
#include "common/fd_write.h"
#include "common/path_bytes.h"
#include "scanhost/cache/cache_place.h"
#include "scanhost/find/bundle_discovery.h"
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

// Reads the whole file, at most `limit` bytes. Empty `problem` on success.
std::string file_read_bounded(int fd, std::size_t limit, std::string& problem) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    problem = "cannot read it: " + errno_text();
    return {};
  }
  if (S_ISDIR(st.st_mode)) {
    problem = std::string("cannot read it: ") + std::strerror(EISDIR);
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    problem = "not a regular file";
    return {};
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    problem = "larger than " + std::to_string(limit >> 20) + " MiB";
    return {};
  }
  // A file that shrank meanwhile gives what is there, for the parse to judge.
  std::string text;
  if (!fd_read_all(fd, static_cast<std::size_t>(st.st_size), text)) {
    problem = "cannot read it: " + errno_text();
    return {};
  }
  return text;
}

std::string stamp_of(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
         std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// Opens the file at `path` to read it, without waiting on a special file.
// Returns the descriptor, or -1 with `problem` set (and nothing for a file
// that does not exist).
int file_open_to_read(const std::string& path, std::string& problem) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) problem = "cannot read it: " + errno_text();
    return -1;
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    problem = "not a regular file";
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) problem = "cannot read it: " + errno_text();
  return fd;
}

CacheRead read_fd(int fd, const Json& context) {
  CacheRead read;
  struct stat st;
  if (::fstat(fd, &st) == 0) read.stamp = stamp_of(st);
  const std::string text = file_read_bounded(fd, kMaxCacheBytes, read.problem);
  // Unread, a file that large may be anything: it is not taken for ours.
  read.foreign = read.problem.rfind("larger than", 0) == 0;
  if (!read.problem.empty()) return read;
  CacheFile file = cache_parse(text);
  read.problem = std::move(file.problem);
  read.foreign = file.foreign;
  for (std::size_t i = 0; i < file.sets.size(); ++i) {
    if (file.sets[i].context != context) continue;
    read.entries = std::move(file.sets[i].entries);
    read.most_recent = i == 0;
  }
  return read;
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

// Writes `text` to a new temporary file in the folder `dir` and renames it
// over `name` there; neither is reached through a symbolic link.
std::string file_replace(int dir, const std::string& name, const std::string& text) {
  const std::string prefix = temp_prefix(name) + std::to_string(::getpid()) + ".";
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = prefix + std::to_string(attempt);
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return "cannot write it: " + errno_text();
  const bool written = fd_write_all(fd, text) && ::fsync(fd) == 0;
  const std::string problem = written ? "" : "cannot write it: " + errno_text();
  ::close(fd);
  if (!problem.empty()) {
    ::unlinkat(dir, temp.c_str(), 0);
    return problem;
  }
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    const std::string failed = "cannot write it: " + errno_text();
    ::unlinkat(dir, temp.c_str(), 0);
    return failed;
  }
  return {};
}

// The sets of the file as it is on disk in the folder `dir`, for an update.
// Empty `problem` unless the file must be left alone.
std::vector<CacheSet> sets_on_disk(int dir, const std::string& name, bool chosen,
                                   std::string& problem) {
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) problem = "cannot read it: " + errno_text() + "; not written";
    return {};
  }
  std::string read_problem;
  const std::string text = file_read_bounded(fd, kMaxCacheBytes, read_problem);
  ::close(fd);
  if (read_problem == "not a regular file" || read_problem.rfind("cannot read it", 0) == 0) {
    problem = read_problem + "; not written";
    return {};
  }
  // Too large: replaced, unless the user named it, when it may be anything.
  if (!read_problem.empty()) {
    if (chosen) problem = read_problem + "; not written";
    return {};
  }
  CacheFile file = cache_parse(text);
  // A damaged cache is replaced; another program's file only when it lies
  // in the default place, which is this program's own.
  if (file.foreign && chosen) problem = "not a scanhost cache; not written";
  return std::move(file.sets);
}

}  // namespace

std::string cache_default_path(const char* xdg_cache_home, const char* home) {
  if (xdg_cache_home && xdg_cache_home[0] == '/') {
    return std::string(xdg_cache_home) + "/scanhost/cache.json";
  }
  if (home && *home) return std::string(home) + "/.cache/scanhost/cache.json";
  return {};
}

CacheRead cache_read(const std::string& path, const Json& context) {
  CacheRead read;
  const int fd = file_open_to_read(path, read.problem);
  if (fd < 0) return read;
  read = read_fd(fd, context);
  ::close(fd);
  return read;
}

std::string cache_stamp(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? stamp_of(st) : std::string();
}

bool cache_keeps_ending(Ending ending) {
  switch (ending) {
    case Ending::report:
    case Ending::error_report:
    case Ending::crash:
    case Ending::killed:
    case Ending::timeout:
    case Ending::no_report:
    case Ending::out_of_memory:
    case Ending::report_too_large:
      return true;
    case Ending::spawn_failed:
    case Ending::not_found:
    case Ending::socket_error:
    case Ending::no_resources:
    case Ending::interrupted:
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

std::string cache_update(const std::string& path, const Json& context,
                         const std::map<std::string, std::optional<CacheEntry>>& changes,
                         const CacheEntries& kept, bool chosen) {
  if (!chosen && !cache_folders_make(path)) return "cannot make its folder: " + errno_text();
  const CachePlace place = cache_place_find(path, false);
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
  // What other runs wrote meanwhile is kept; a damaged file is replaced.
  std::string problem;
  std::vector<CacheSet> sets = sets_on_disk(dir, place.name, chosen, problem);
  if (problem.empty()) {
    CacheSet mine;
    for (auto it = sets.begin(); it != sets.end(); ++it) {
      if (it->context != context) continue;
      mine = std::move(*it);
      sets.erase(it);
      break;
    }
    mine.context = context;
    for (const auto& [bundle, entry] : kept) mine.entries.emplace(bundle, entry);
    for (const auto& [bundle, change] : changes) {
      if (change) {
        mine.entries[bundle] = *change;
      } else {
        mine.entries.erase(bundle);
      }
    }
    sets.insert(sets.begin(), std::move(mine));
    if (sets.size() > kMaxCacheSets) sets.resize(kMaxCacheSets);
    std::map<std::string, bool> present;
    for (auto& set : sets) {
      for (auto it = set.entries.begin(); it != set.entries.end();) {
        const auto known = present.find(it->first);
        const bool there = known != present.end()
                               ? known->second
                               : (present[it->first] = bundle_has_manifest(it->first));
        it = there ? std::next(it) : set.entries.erase(it);
      }
    }
    const std::string text = cache_text(sets);
    problem = text.size() > kMaxCacheBytes
                  ? "it would be larger than " + std::to_string(kMaxCacheBytes >> 20) +
                        " MiB; not written"
                  : file_replace(dir, place.name, text);
  }
  ::close(lock);  // releases the lock
  ::close(dir);
  return problem;
}
