#include "scanhost/find/bundle_discovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "common/path_absolute.h"
#include "common/path_list.h"

namespace fs = std::filesystem;

namespace {

std::string join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The identity of a folder: its device and inode, so that symbolic links and
// differently spelt paths to one bundle compare equal.
std::pair<dev_t, ino_t> identity(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

}  // namespace

bool bundle_has_manifest(const std::string& folder) {
  struct stat st;
  return is_directory(folder) && ::stat(join(folder, "manifest.ttl").c_str(), &st) == 0 &&
         S_ISREG(st.st_mode);
}

std::vector<std::string> lv2_path_folders(const char* lv2_path, const char* home) {
  std::vector<std::string> folders;
  const std::string home_dir = home ? home : "";
  auto add = [&](std::string entry) {
    if (entry.empty()) return;
    if (entry == "~" || entry.rfind("~/", 0) == 0) {
      if (home_dir.empty()) return;
      entry = home_dir + entry.substr(1);
    }
    folders.push_back(entry);
  };
  if (lv2_path && *lv2_path) {
    for (auto& entry : path_list_split(lv2_path)) add(std::move(entry));
    return folders;
  }
  add("~/.lv2");
  folders.push_back("/usr/local/lib/lv2");
  folders.push_back("/usr/lib/lv2");
  folders.push_back("/usr/lib/x86_64-linux-gnu/lv2");
  return folders;
}

BundleSearch bundles_find(const std::vector<std::string>& paths, bool report_missing) {
  BundleSearch search;
  std::set<std::pair<dev_t, ino_t>> seen;
  auto take = [&](const std::string& bundle) {
    if (seen.insert(identity(bundle)).second) search.bundles.push_back(bundle);
  };
  for (const auto& given : paths) {
    // Lines and the cache name bundles by absolute paths.
    const std::string path = path_absolute(given);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      const int error = errno;
      if (report_missing && (error == ENOENT || error == ENOTDIR)) search.not_found.push_back(path);
      if (report_missing) {
        search.errors.push_back(
            "scanhost: " + given + ": " +
            (error == ENOENT ? std::string("does not exist") : std::string(std::strerror(error))));
      }
      continue;
    }
    // A file (a manifest.ttl given for its bundle, say) would scan as a
    // bundle without plug-ins; say what it is instead.
    if (!S_ISDIR(st.st_mode)) {
      if (report_missing) search.errors.push_back("scanhost: " + given + ": not a folder");
      continue;
    }
    if (bundle_has_manifest(path)) {
      take(path);
      continue;
    }
    std::vector<std::string> children;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".lv2") == 0) {
        children.push_back(name);
      }
    }
    std::sort(children.begin(), children.end());
    bool found = false;
    for (const auto& name : children) {
      const std::string bundle = join(path, name);
      if (!bundle_has_manifest(bundle)) continue;
      take(bundle);
      found = true;
    }
    if (!found && report_missing) {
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
