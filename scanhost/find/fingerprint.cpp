#include "scanhost/find/fingerprint.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "common/unique_fd.h"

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
  // For reading folders, whose names are taken before any is entered.
  alignas(dirent64) char listing[8192];
  std::vector<FingerprintFile> files;
  std::set<std::pair<dev_t, ino_t>> folders_seen;
  std::int64_t newest = 0;
  bool complete = true;
  // The top folder's manifest.ttl, when it is a regular file.
  std::optional<FingerprintFile> manifest;
};

const char kManifest[] = "manifest.ttl";

FingerprintFile file_entry(const std::string& name, const struct stat& st, Walk& walk) {
  FingerprintFile file;
  file.name = name;
  file.size = static_cast<std::int64_t>(st.st_size);
  file.mtime = nanoseconds(st.st_mtim);
  file.ctime = nanoseconds(st.st_ctim);
  file.ino = static_cast<std::uint64_t>(st.st_ino);
  walk.newest = std::max({walk.newest, file.mtime, file.ctime});
  return file;
}

// Appends the number as eight bytes, least significant first.
void number_put(std::string& out, std::uint64_t number) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
}

// A name (never holding a NUL) and its end.
void name_put(std::string& out, const std::string& name) {
  out += name;
  out.push_back('\0');
}

constexpr std::size_t kFileNumbers = 4 * 8;

// The names in the open folder `fd`, without "." and "..", read straight
// from the kernel: a stream of the C library would cost a buffer and two
// more calls per folder. False when it cannot be read.
bool names_read(int fd, Walk& walk, std::vector<std::string>& names) {
  for (;;) {
    const ssize_t got = ::getdents64(fd, walk.listing, sizeof walk.listing);
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(walk.listing + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) names.emplace_back(name);
    }
  }
}

void walk_folder(UniqueFd fd, const std::string& prefix, int depth, Walk& walk);

// Walks the names of the open folder `fd`, whose files are named with
// `prefix` before their own names.
void walk_names(int fd, const std::vector<std::string>& names, const std::string& prefix,
                int depth, Walk& walk) {
  for (const auto& name : names) {
    if (!walk.complete) break;
    if (walk.files.size() >= kMaxFiles) {
      walk.complete = false;
      break;
    }
    const std::string relative = prefix + name;
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, 0) != 0) {
      // A link that leads nowhere is a file that may appear; note it as such.
      struct stat link;
      if (::fstatat(fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
        walk.files.push_back(file_entry(relative + " ->", link, walk));
      } else {
        walk.complete = false;
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      walk.files.push_back(file_entry(relative, st, walk));
      if (depth == 0 && name == kManifest && S_ISREG(st.st_mode)) walk.manifest = walk.files.back();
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
    UniqueFd child(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!child) {
      walk.complete = false;
      continue;
    }
    walk_folder(std::move(child), relative + "/", depth + 1, walk);
  }
}

// Walks the open folder `fd`, closed once walked.
void walk_folder(UniqueFd fd, const std::string& prefix, int depth, Walk& walk) {
  std::vector<std::string> names;
  if (!names_read(fd.get(), walk, names)) {
    walk.complete = false;
    return;
  }
  walk_names(fd.get(), names, prefix, depth, walk);
}

// The resolved path of the open folder: what the kernel names it, in one
// call rather than one per part of the path, else as realpath finds it.
std::string folder_resolved(int fd, const std::string& folder) {
  char name[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t size = ::readlink(link.c_str(), name, sizeof name);
  if (size > 0 && static_cast<std::size_t>(size) < sizeof name && name[0] == '/') {
    return std::string(name, static_cast<std::size_t>(size));
  }
  char* resolved = ::realpath(folder.c_str(), nullptr);
  if (!resolved) return {};
  const std::string real = resolved;
  ::free(resolved);
  return real;
}

// The open folder's identity and resolved path; false when either cannot
// be had.
bool folder_known(int fd, const std::string& folder, struct stat& st, std::string& real) {
  real = folder_resolved(fd, folder);
  return !real.empty() && ::fstat(fd, &st) == 0;
}

// The fingerprint of a folder from its walk.
Fingerprint walk_print(const std::string& real, const struct stat& st, Walk& walk) {
  Fingerprint print;
  if (!walk.complete) return print;
  std::sort(walk.files.begin(), walk.files.end(),
            [](const FingerprintFile& a, const FingerprintFile& b) { return a.name < b.name; });
  print.value = fingerprint_folder_value(real, st.st_dev, st.st_ino, walk.files);
  print.newest = walk.newest;
  print.complete = true;
  return print;
}

}  // namespace

Fingerprint fingerprint_folder(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  std::string real;
  if (!fd || !folder_known(fd.get(), folder, st, real)) return {};
  Walk walk;
  walk.folders_seen.insert({st.st_dev, st.st_ino});
  walk_folder(std::move(fd), "", 0, walk);
  return walk_print(real, st, walk);
}

Fingerprint fingerprint_bundle_at(int parent, const std::string& name, const std::string& path,
                                  BundleSeen& seen) {
  seen = BundleSeen{};
  const UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  std::string real;
  if (!fd || !folder_known(fd.get(), path, st, real)) return {};
  Walk walk;
  std::vector<std::string> names;
  if (!names_read(fd.get(), walk, names)) return {};
  seen.listed = true;
  seen.dev = static_cast<std::uint64_t>(st.st_dev);
  seen.ino = static_cast<std::uint64_t>(st.st_ino);
  if (std::find(names.begin(), names.end(), kManifest) == names.end()) return {};
  walk.folders_seen.insert({st.st_dev, st.st_ino});
  walk_names(fd.get(), names, "", 0, walk);
  if (walk.manifest) {
    seen.bundle = true;
    seen.manifest = *walk.manifest;
  } else if (!walk.complete) {
    // The walk stopped before it told: nothing is known.
    seen.listed = false;
  }
  return walk_print(real, st, walk);
}

void FolderFingerprints::put(const std::string& folder, Fingerprint print, std::int64_t taken) {
  if (first_taken_ == 0 || taken < first_taken_) first_taken_ = taken;
  prints_[folder] = std::move(print);
}

const Fingerprint& FolderFingerprints::of(const std::string& folder) {
  const auto known = prints_.find(folder);
  if (known != prints_.end()) return known->second;
  const std::int64_t taken = fingerprint_now();
  put(folder, fingerprint_folder(folder), taken);
  return prints_.at(folder);
}

std::optional<Fingerprint> FolderFingerprints::take(const std::string& folder) {
  auto known = prints_.extract(folder);
  if (!known) return std::nullopt;
  return std::move(known.mapped());
}

Fingerprint fingerprint_file(const std::string& path) {
  Fingerprint print;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return print;
  Walk walk;
  print.value = fingerprint_file_value(file_entry(path, st, walk));
  print.newest = walk.newest;
  print.complete = true;
  return print;
}

namespace {

// One file's part of a fingerprint: its name, then size, times and inode.
void file_put(std::string& value, const FingerprintFile& file) {
  name_put(value, file.name);
  for (const std::uint64_t number :
       {static_cast<std::uint64_t>(file.size), static_cast<std::uint64_t>(file.mtime),
        static_cast<std::uint64_t>(file.ctime), file.ino}) {
    number_put(value, number);
  }
}

}  // namespace

std::string fingerprint_folder_value(const std::string& path, std::uint64_t dev, std::uint64_t ino,
                                     const std::vector<FingerprintFile>& files) {
  std::string value;
  value.reserve(path.size() + 17 + files.size() * (kFileNumbers + 16));
  name_put(value, path);
  number_put(value, dev);
  number_put(value, ino);
  for (const auto& file : files) file_put(value, file);
  return value;
}

void fingerprint_add(Fingerprint& whole, const Fingerprint& part) {
  whole.complete = whole.complete && part.complete;
  whole.newest = std::max(whole.newest, part.newest);
  number_put(whole.value, part.value.size());
  whole.value += part.value;
}

std::string fingerprint_file_value(const FingerprintFile& file) {
  std::string value;
  file_put(value, file);
  return value;
}

std::vector<std::string> fingerprint_names(const std::string& value) {
  std::vector<std::string> names;
  std::size_t at = value.find('\0');
  if (at == std::string::npos || value.size() < at + 17) return {};
  at += 17;
  while (at < value.size()) {
    const std::size_t end = value.find('\0', at);
    if (end == std::string::npos || value.size() < end + 1 + kFileNumbers) return {};
    names.push_back(value.substr(at, end - at));
    at = end + 1 + kFileNumbers;
  }
  return names;
}

std::string fingerprint_hex(const std::string& value) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(value.size() * 2);
  for (const unsigned char byte : value) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0xF]);
  }
  return text;
}

bool fingerprint_is_recent(const Fingerprint& fingerprint, std::int64_t taken_ns) {
  return fingerprint.newest > taken_ns - kRecentNs;
}

std::int64_t fingerprint_now() {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}
