#pragma once
// Which system family this is (os-release, else its package managers), and its install command.

#include <istream>
#include <string>
#include <string_view>

// The system families whose packages the audit can name. The numbers are
// fixed: they pick the package table's column (number - 1) and the install
// command, and the JSON report gives them.
enum class DistroFamily : int {
  kNone = 0,         // no family recognised
  kDebianOlder = 1,  // Debian and Ubuntu, releases with the older package names
  kDebianNewer = 2,  // Debian and Ubuntu, releases with the newer package names
  kFedora = 3,       // Fedora and Red Hat
  kArch = 4,
  kNix = 5,
  kSuse = 6,  // openSUSE and SLES
  kGentoo = 7,
  kAlpine = 8,
  kVoid = 9,
};

struct OsRelease {
  std::string id;
  std::string id_like;
  std::string version_id;
};

// Reads the ID, ID_LIKE and VERSION_ID lines of an os-release text.
OsRelease os_release_parse(std::istream& in);

// Reduces parsed os-release values to a family (kNone when no rule matches).
DistroFamily family_from_os_release(const OsRelease& release);

// Whether `name` is an executable in the fixed program folders below `root`.
bool has_executable(const std::string& name, const std::string& root = "/");

// Guesses the family from the package managers installed below `root`.
DistroFamily family_from_package_managers(const std::string& root);

// Family from the os-release file at `os_release_path` (its first 64 KiB), or
// from the package managers below `root` when that is not a regular file that
// can be read (a FIFO or device is never read). Not cached.
DistroFamily detect_distribution(const std::string& os_release_path, const std::string& root);

// Family of the running system, worked out on the first call and cached.
DistroFamily detect_distribution();

// What the family covers, in words ("Debian and Ubuntu family, newer releases");
// "none recognised" for kNone, empty for values outside the enumeration.
std::string_view family_name(DistroFamily family);

// {fmt} pattern of the family's install command; empty for kNone and values
// outside the enumeration.
std::string_view install_template(DistroFamily family);
