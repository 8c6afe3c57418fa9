#pragma once
// Which Debian package installed a bundle, from dpkg's own records: the
// file lists of its info folder and its status file, read as data, bounded.

#include <map>
#include <string>
#include <vector>

// Who put a bundle on the machine.
struct BundleOwner {
  std::string package;  // empty: no package lists the bundle; installed by hand
  std::string version;  // the package's installed version; may be empty
};

// The installed system's dpkg records.
constexpr char kDpkgFolder[] = "/var/lib/dpkg";

// The owner of each bundle whose manifest.ttl (by the path given, or else
// by its real path) a package's file list names. A bundle that no list
// names is installed by hand. Without a readable info folder holding any
// list, nothing is known: the map is empty. A list over 64 MiB, and the
// lists after the first 20000 or 1 GiB in all, are not read.
std::map<std::string, BundleOwner> dpkg_owners(const std::string& dpkg_folder,
                                               const std::vector<std::string>& bundles);

// The version that the status text gives each of `packages` installed
// ("Status: install ok installed"); of a package installed for two
// architectures, the first.
std::map<std::string, std::string> dpkg_versions(const std::string& status_text,
                                                 const std::vector<std::string>& packages);
