#include "scanhost/lines/dpkg_owners.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <set>

#include "common/fd_io.h"

namespace {

constexpr std::size_t kListMost = std::size_t{64} << 20;
constexpr std::size_t kListsMost = 20000;
constexpr std::size_t kListsBytesMost = std::size_t{1} << 30;
constexpr std::size_t kStatusMost = std::size_t{256} << 20;
constexpr char kManifest[] = "/manifest.ttl";

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The names of the folder's file lists, in name order, so that a manifest
// that two packages list goes to the same one every run.
std::vector<std::string> list_names(const std::string& folder) {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.size() > 5 && ends_with(name, ".list")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  if (names.size() > kListsMost) names.resize(kListsMost);
  return names;
}

// "swh-lv2" of "swh-lv2.list" and of "libfoo:amd64.list".
std::string package_of(const std::string& list_name) {
  const std::string name = list_name.substr(0, list_name.size() - 5);
  return name.substr(0, name.find(':'));
}

// The manifest paths that name each bundle: as given, and its real path.
std::map<std::string, std::vector<std::string>> manifests_wanted(
    const std::vector<std::string>& bundles) {
  std::map<std::string, std::vector<std::string>> wanted;
  for (const std::string& bundle : bundles) {
    wanted[bundle + kManifest].push_back(bundle);
    if (char* real = ::realpath(bundle.c_str(), nullptr)) {
      const std::string path = std::string(real) + kManifest;
      ::free(real);
      if (path != bundle + kManifest) wanted[path].push_back(bundle);
    }
  }
  return wanted;
}

// Notes the package of each wanted manifest that the list names. Only the
// lines that end in "/manifest.ttl" are looked at, found with memmem: most
// of a list is other files.
void manifests_find(const std::string& text, const std::string& list_name,
                    const std::map<std::string, std::vector<std::string>>& wanted,
                    std::map<std::string, BundleOwner>& owners) {
  const std::size_t tail = sizeof kManifest - 1;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* at = begin; at < end;) {
    const void* hit = ::memmem(at, static_cast<std::size_t>(end - at), kManifest, tail);
    if (!hit) break;
    const char* const found = static_cast<const char*>(hit);
    at = found + tail;
    if (at != end && *at != '\n') continue;
    const void* newline = ::memrchr(begin, '\n', static_cast<std::size_t>(found - begin));
    const char* const start = newline ? static_cast<const char*>(newline) + 1 : begin;
    const auto it = wanted.find(std::string(start, at));
    if (it == wanted.end()) continue;
    for (const std::string& bundle : it->second)
      owners.emplace(bundle, BundleOwner{package_of(list_name), {}});
  }
}

}  // namespace

std::map<std::string, BundleOwner> dpkg_owners(const std::string& dpkg_folder,
                                               const std::vector<std::string>& bundles) {
  std::map<std::string, BundleOwner> owners;
  if (bundles.empty()) return owners;  // reading every list costs a run about 10 ms
  const std::string info = dpkg_folder + "/info/";
  const auto wanted = manifests_wanted(bundles);
  std::size_t read = 0, bytes = 0;
  std::string text, reason;
  for (const std::string& name : list_names(info)) {
    if (bytes >= kListsBytesMost) break;
    if (!regular_file_read(info + name, kListMost, text, reason) || text.size() >= kListMost)
      continue;
    ++read;
    bytes += text.size();
    manifests_find(text, name, wanted, owners);
  }
  if (read == 0) return {};
  std::vector<std::string> packages;
  for (const std::string& bundle : bundles) {
    const auto owner = owners.emplace(bundle, BundleOwner{}).first;
    if (!owner->second.package.empty()) packages.push_back(owner->second.package);
  }
  if (packages.empty()) return owners;
  if (!regular_file_read(dpkg_folder + "/status", kStatusMost, text, reason)) return owners;
  const auto versions = dpkg_versions(text, packages);
  for (auto& [bundle, owner] : owners) {
    const auto it = versions.find(owner.package);
    if (it != versions.end()) owner.version = it->second;
  }
  return owners;
}

std::map<std::string, std::string> dpkg_versions(const std::string& status_text,
                                                 const std::vector<std::string>& packages) {
  const std::set<std::string> wanted(packages.begin(), packages.end());
  std::map<std::string, std::string> versions;
  std::string package, version;
  bool installed = false;
  const auto stanza_end = [&] {
    if (installed && !version.empty() && wanted.count(package)) versions.emplace(package, version);
    package.clear();
    version.clear();
    installed = false;
  };
  for (std::size_t from = 0; from <= status_text.size();) {
    std::size_t end = status_text.find('\n', from);
    if (end == std::string::npos) end = status_text.size();
    const std::string line = status_text.substr(from, end - from);
    if (line.empty()) {
      stanza_end();
    } else if (line.rfind("Package: ", 0) == 0) {
      package = line.substr(9);
    } else if (line.rfind("Version: ", 0) == 0) {
      version = line.substr(9);
    } else if (line.rfind("Status: ", 0) == 0) {
      installed = ends_with(line, " installed");
    }
    from = end + 1;
  }
  stanza_end();
  return versions;
}
