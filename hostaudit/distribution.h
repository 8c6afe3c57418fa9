#pragma once

#include <istream>
#include <string>
#include <string_view>

// 0: no family recognised; 1..9 select a package column and install command.
using DistroFamily = int;

struct OsRelease {
  std::string id;
  std::string id_like;
  std::string version_id;
};

// Reads the ID, ID_LIKE and VERSION_ID lines of an os-release text.
OsRelease parse_os_release(std::istream& in);

// Reduces parsed os-release values to a family (0 when no rule matches).
DistroFamily family_from_os_release(const OsRelease& release);

// Whether `name` is an executable in the fixed program folders below `root`.
bool has_executable(const std::string& name, const std::string& root = "/");

// Guesses the family from the package managers installed below `root`.
DistroFamily family_from_package_managers(const std::string& root);

// Family from the os-release file at `os_release_path`, or from the package
// managers below `root` when that file cannot be opened. Not cached.
DistroFamily detect_distribution(const std::string& os_release_path, const std::string& root);

// Family of the running system, worked out on the first call and cached.
DistroFamily detect_distribution();

// What the family covers, in words ("Debian and Ubuntu family, newer releases");
// "none recognised" for 0, empty for unknown values.
std::string_view family_name(DistroFamily family);

// {fmt} pattern of the family's install command; empty for 0 and unknown values.
std::string_view install_template(DistroFamily family);
