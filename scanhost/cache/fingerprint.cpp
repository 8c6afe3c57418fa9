#include "scanhost/cache/fingerprint.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "common/path_bytes.h"

namespace {

// Bounds for folders that are not bundles at all, such as a link to "/".
// A folder that meets one has no complete fingerprint: it is scanned every time.
constexpr std::size_t kMaxFiles = 100000;
constexpr int kMaxDepth = 32;

// File times come from a coarse clock, and network file systems bring their
// own; a change within this much of the fingerprint may go unseen.
constexpr std::int64_t kRecentNs = 1000000000;

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Walk {
  std::vector<nlohmann::ordered_json> files;
  std::set<std::pair<dev_t, ino_t>> folders_seen;
  std::int64_t newest = 0;
  bool complete = true;
};

nlohmann::ordered_json file_entry(const std::string& name, const struct stat& st, Walk& walk) {
  const std::int64_t mtime = nanoseconds(st.st_mtim), ctime = nanoseconds(st.st_ctim);
  walk.newest = std::max({walk.newest, mtime, ctime});
  // Kept as text that reads back as written, whatever bytes the name holds.
  return nlohmann::ordered_json::array({path_exact_text(name),
                                        static_cast<std::int64_t>(st.st_size), mtime, ctime,
                                        static_cast<std::uint64_t>(st.st_ino)});
}

// Walks the open folder `fd` (taken over and closed), whose files are
// named with `prefix` before their own names.
void walk_folder(int fd, const std::string& prefix, int depth, Walk& walk) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    walk.complete = false;
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const auto& name : names) {
    if (!walk.complete) break;
    if (walk.files.size() >= kMaxFiles) {
      walk.complete = false;
      break;
    }
    const std::string relative = prefix + name;
    struct stat st;
    if (::fstatat(::dirfd(dir), name.c_str(), &st, 0) != 0) {
      // A link that leads nowhere is a file that may appear; note it as such.
      struct stat link;
      if (::fstatat(::dirfd(dir), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(link.st_mode)) {
        walk.files.push_back(file_entry(relative + " ->", link, walk));
      } else {
        walk.complete = false;
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      walk.files.push_back(file_entry(relative, st, walk));
      continue;
    }
    if (depth >= kMaxDepth) {
      // What lies deeper would go unseen: the fingerprint cannot vouch for it.
      walk.complete = false;
      break;
    }
    if (!walk.folders_seen.insert({st.st_dev, st.st_ino}).second) {
      // A folder seen before (a loop of links): the link alone.
      walk.files.push_back(file_entry(relative + "/", st, walk));
      continue;
    }
    const int child = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (child < 0) {
      walk.complete = false;
      continue;
    }
    walk_folder(child, relative + "/", depth + 1, walk);
  }
  ::closedir(dir);
}

}  // namespace

Fingerprint fingerprint_folder(const std::string& folder) {
  Fingerprint print;
  char* resolved = ::realpath(folder.c_str(), nullptr);
  if (!resolved) return print;
  const std::string real = resolved;
  ::free(resolved);
  const int fd = ::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return print;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return print;
  }
  Walk walk;
  walk.folders_seen.insert({st.st_dev, st.st_ino});
  walk_folder(fd, "", 0, walk);
  if (!walk.complete) return print;
  std::sort(walk.files.begin(), walk.files.end(),
            [](const nlohmann::ordered_json& a, const nlohmann::ordered_json& b) {
              return a[0].get_ref<const std::string&>() < b[0].get_ref<const std::string&>();
            });
  print.value = {{"path", path_exact_text(real)},
                 {"dev", static_cast<std::uint64_t>(st.st_dev)},
                 {"ino", static_cast<std::uint64_t>(st.st_ino)},
                 {"files", std::move(walk.files)}};
  print.newest = walk.newest;
  print.complete = true;
  return print;
}

Fingerprint fingerprint_file(const std::string& path) {
  Fingerprint print;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return print;
  Walk walk;
  print.value = file_entry(path, st, walk);
  print.newest = walk.newest;
  print.complete = true;
  return print;
}

bool fingerprint_is_recent(const Fingerprint& fingerprint, std::int64_t taken_ns) {
  return fingerprint.newest > taken_ns - kRecentNs;
}

std::int64_t fingerprint_now() {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}
