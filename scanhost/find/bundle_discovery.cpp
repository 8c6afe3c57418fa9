#include "scanhost/find/bundle_discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "common/paths.h"
#include "common/unique_fd.h"

namespace fs = std::filesystem;

namespace {

std::string join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

ManifestSeen manifest_seen(const struct stat& st) {
  ManifestSeen seen;
  seen.size = static_cast<std::int64_t>(st.st_size);
  seen.mtime_ns = nanoseconds(st.st_mtim);
  seen.ctime_ns = nanoseconds(st.st_ctim);
  seen.ino = static_cast<std::uint64_t>(st.st_ino);
  return seen;
}

}  // namespace

bool bundle_has_manifest(const std::string& folder) {
  // A file inside it is reached only through a folder.
  struct stat st;
  return !folder.empty() && ::stat(join(folder, "manifest.ttl").c_str(), &st) == 0 &&
         S_ISREG(st.st_mode);
}

namespace {

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// An LV2_PATH entry with its variables replaced as lilv replaces them; false
// when it needs HOME and HOME is unset.
bool lv2_path_expand(const std::string& entry, const std::string& home, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < entry.size();) {
    if (entry[i] == '$') {
      std::size_t end = i + 1;
      while (end < entry.size() && is_name_char(entry[end])) ++end;
      const std::string name = entry.substr(i + 1, end - i - 1);
      const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
      out += value ? std::string(value) : "$" + name;
      i = end;
    } else if (entry[i] == '~' && (i + 1 == entry.size() || entry[i + 1] == '/')) {
      if (home.empty()) return false;
      out += home;
      ++i;
    } else {
      out += entry[i++];
    }
  }
  return true;
}

// An entry of a folder that is a bundle.
struct BundleChild {
  std::string path;
  ManifestSeen manifest;
  // Its device and inode, so that symbolic links and differently spelt
  // paths to one bundle compare equal.
  std::pair<std::uint64_t, std::uint64_t> identity;
};

// Looks at an entry with stat: whether it holds a regular manifest.ttl.
void entry_stat(int folder_fd, const std::string& name, BundleEntry& entry) {
  // A file inside it is reached only through a folder.
  struct stat st;
  entry.bundle = ::fstatat(folder_fd, (name + "/manifest.ttl").c_str(), &st, 0) == 0 &&
                 S_ISREG(st.st_mode);
  if (!entry.bundle) return;
  entry.manifest = manifest_seen(st);
  entry.identity = ::fstatat(folder_fd, name.c_str(), &st, 0) == 0
                       ? std::pair<std::uint64_t, std::uint64_t>{st.st_dev, st.st_ino}
                       : std::pair<std::uint64_t, std::uint64_t>{0, 0};
}

// The folder's entries that are bundles, in name order. Each is looked at
// through the open folder, whose path is so resolved once.
std::vector<BundleChild> bundle_children(const std::string& folder, const BundleLook& look = {}) {
  std::vector<BundleChild> bundles;
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return bundles;
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return bundles;
  const int listed = fd.release();  // the listing's now, closed with it
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string path = join(folder, name);
    BundleEntry entry;
    if (!(look && look(listed, name, path, entry))) entry_stat(listed, name, entry);
    if (entry.bundle) bundles.push_back({std::move(path), entry.manifest, entry.identity});
  }
  ::closedir(dir);
  return bundles;
}

// What a path names, for telling two spellings of it apart: the resolved
// path of its deepest existing folder, then the pieces that do not exist
// (without "." and empty ones).
std::string path_identity(const std::string& path) {
  std::string head = path;
  std::string tail;
  for (;;) {
    if (char* real = ::realpath(head.empty() ? "/" : head.c_str(), nullptr)) {
      std::string resolved = real;
      std::free(real);
      if (tail.empty()) return resolved;
      return (resolved == "/" ? "" : resolved) + "/" + tail;
    }
    const std::size_t slash = head.find_last_of('/');
    if (slash == std::string::npos) return path;
    const std::string piece = head.substr(slash + 1);
    if (!piece.empty() && piece != ".") tail = tail.empty() ? piece : piece + "/" + tail;
    head.resize(slash);
  }
}

}  // namespace

std::vector<std::string> lv2_path_folders(const char* lv2_path, const char* home) {
  const std::string home_dir = home ? home : "";
  if (!lv2_path) {
    std::vector<std::string> folders;
    if (!home_dir.empty()) folders.push_back(join(home_dir, ".lv2"));
    for (const char* folder :
         {"/usr/local/lib/lv2", "/usr/lib/lv2", "/usr/lib/x86_64-linux-gnu/lv2"}) {
      folders.push_back(folder);
    }
    return folders;
  }
  std::vector<std::string> folders;
  for (const auto& entry : path_list_split(lv2_path)) {
    std::string folder;
    if (!entry.empty() && lv2_path_expand(entry, home_dir, folder) && !folder.empty()) {
      folders.push_back(folder);
    }
  }
  return folders;
}

BundleSearch lv2_path_bundles(const std::vector<std::string>& folders, const BundleLook& look) {
  BundleSearch search;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  for (const auto& given : folders) {
    for (auto& child : bundle_children(path_absolute(given), look)) {
      if (!seen.insert(child.identity).second) continue;
      search.bundles.push_back(std::move(child.path));
      search.manifests.push_back(child.manifest);
    }
  }
  return search;
}

BundleSearch bundles_find(const std::vector<std::string>& paths, bool report_missing) {
  BundleSearch search;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  auto take = [&](const std::string& bundle,
                  std::pair<std::uint64_t, std::uint64_t> bundle_identity) {
    if (seen.insert(bundle_identity).second) search.bundles.push_back(bundle);
  };
  // A path that gave nothing is reported once, under its first spelling.
  std::set<std::string> reported;
  for (const auto& given : paths) {
    // Lines and the cache name bundles by absolute paths.
    const std::string path = path_absolute(given);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      const int error = errno;
      if (!report_missing || !reported.insert(path_identity(path)).second) continue;
      if (error == ENOENT || error == ENOTDIR) search.not_found.push_back(path);
      search.errors.push_back(
          "scanhost: " + given + ": " +
          (error == ENOENT ? std::string("does not exist") : std::string(std::strerror(error))));
      continue;
    }
    // A file (a manifest.ttl given for its bundle, say) would scan as a
    // bundle without plug-ins; say what it is instead.
    if (!S_ISDIR(st.st_mode)) {
      if (report_missing && reported.insert(path_identity(path)).second) {
        search.errors.push_back("scanhost: " + given + ": not a folder");
      }
      continue;
    }
    if (bundle_has_manifest(path)) {
      take(path, {st.st_dev, st.st_ino});
      continue;
    }
    const std::vector<BundleChild> children = bundle_children(path);
    for (const auto& child : children) take(child.path, child.identity);
    if (children.empty() && report_missing && reported.insert(path_identity(path)).second) {
      search.errors.push_back("scanhost: " + given + ": holds no LV2 bundle");
    }
  }
  return search;
}

namespace {

// The bytes of a bundle's Turtle files, a fair guess of how long it scans.
std::uintmax_t turtle_bytes(const std::string& bundle) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(bundle, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".ttl") continue;
    std::error_code size_ec;
    const auto size = fs::file_size(it->path(), size_ec);
    if (!size_ec) total += size;
  }
  return total;
}

}  // namespace

std::vector<std::string> bundles_largest_first(const std::vector<std::string>& bundles) {
  std::vector<std::pair<std::uintmax_t, std::string>> weighed;
  for (const auto& bundle : bundles) weighed.emplace_back(turtle_bytes(bundle), bundle);
  std::stable_sort(weighed.begin(), weighed.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> ordered;
  for (auto& entry : weighed) ordered.push_back(std::move(entry.second));
  return ordered;
}

BundleLook bundle_look_fingerprinting(FolderFingerprints& fingerprints) {
  return [&fingerprints](int folder_fd, const std::string& name, const std::string& path,
                         BundleEntry& entry) {
    const std::int64_t taken = fingerprint_now();
    BundleSeen seen;
    Fingerprint print = fingerprint_bundle_at(folder_fd, name, path, seen);
    if (!seen.listed) return false;
    entry.bundle = seen.bundle;
    if (!seen.bundle) return true;
    entry.manifest = {seen.manifest.size, seen.manifest.mtime, seen.manifest.ctime,
                      seen.manifest.ino};
    entry.identity = {seen.dev, seen.ino};
    fingerprints.put(path, std::move(print), taken);
    return true;
  };
}
