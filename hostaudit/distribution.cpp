#include "hostaudit/distribution.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <sstream>

#include "common/fd_io.h"

namespace {

// `substr` clamps the length, so a text shorter than the prefix compares unequal instead of
// reading past its end.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view prefix) { return starts_with(text, prefix); });
}

// Matches anywhere in the text, not whole words: "suse" is found in "opensuse" too.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view part) { return text.find(part) != text.npos; });
}

// Converts like std::stof: leading blanks skipped, longest decimal prefix taken;
// false when nothing converts or the value is out of range.
bool version_parse(const std::string& text, float& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  value = std::strtof(begin, &end);
  return end != begin && errno != ERANGE;
}

// Debian and Ubuntu family: which releases ship the newer package names.
DistroFamily release_rule(const OsRelease& release) {
  float version = 0;
  if (!version_parse(release.version_id, version))
    return release.version_id == "trixie" || release.version_id == "sid"
               ? DistroFamily::kDebianNewer
               : DistroFamily::kDebianOlder;
  struct Threshold {
    std::string_view id;
    float version;
  };
  static constexpr Threshold kThresholds[] = {
      {"ubuntu", 24.04f}, {"pop", 24.04f}, {"linuxmint", 22.0f}, {"debian", 13.0f}};
  for (const Threshold& threshold : kThresholds)
    if (release.id == threshold.id)
      return version >= threshold.version ? DistroFamily::kDebianNewer : DistroFamily::kDebianOlder;
  return DistroFamily::kDebianOlder;
}

bool executable_at(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

}  // namespace

OsRelease os_release_parse(std::istream& in) {
  OsRelease release;
  std::string line;
  while (std::getline(in, line)) {
    // Quotes go before the key is tested, so `VERSION_ID="24.04"` yields 24.04. If a key occurs
    // twice, the last line wins.
    line.erase(std::remove(line.begin(), line.end(), '"'), line.end());
    if (starts_with(line, "ID="))
      release.id = line.substr(3);
    else if (starts_with(line, "ID_LIKE="))
      release.id_like = line.substr(8);
    else if (starts_with(line, "VERSION_ID="))
      release.version_id = line.substr(11);
  }
  return release;
}

DistroFamily family_from_os_release(const OsRelease& release) {
  const std::string_view id = release.id;
  const std::string_view like = release.id_like;
  // The system's own id outranks what it says it resembles, and prefixes let "opensuse-leap" match
  // "opensuse".
  if (starts_with_any(id, {"ubuntu", "debian", "pop", "linuxmint"})) return release_rule(release);
  if (starts_with_any(id, {"fedora"})) return DistroFamily::kFedora;
  if (starts_with_any(id, {"arch", "manjaro", "cachy"})) return DistroFamily::kArch;
  if (starts_with_any(id, {"nixos"})) return DistroFamily::kNix;
  if (starts_with_any(id, {"opensuse", "sles"})) return DistroFamily::kSuse;
  if (starts_with_any(id, {"rhel", "centos", "rocky", "alma"})) return DistroFamily::kFedora;
  if (starts_with_any(id, {"gentoo"})) return DistroFamily::kGentoo;
  if (starts_with_any(id, {"alpine"})) return DistroFamily::kAlpine;
  if (starts_with_any(id, {"void"})) return DistroFamily::kVoid;
  // The order decides when ID_LIKE names several families: the first rule that matches wins.
  if (contains_any(like, {"debian", "ubuntu"})) return release_rule(release);
  if (contains_any(like, {"suse"})) return DistroFamily::kSuse;
  if (contains_any(like, {"arch"})) return DistroFamily::kArch;
  if (contains_any(like, {"rhel", "fedora", "centos"})) return DistroFamily::kFedora;
  return DistroFamily::kNone;
}

bool has_executable(const std::string& name, const std::string& root) {
  // Trailing slashes are dropped because each folder below adds its own: "/" becomes "" and gives
  // "/usr/bin/...", "/mnt/" gives "/mnt/usr/bin/...".
  std::string base = root;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (executable_at(base + "/usr/bin/" + name) || executable_at(base + "/bin/" + name)) return true;
  return name == "nix-env" && (executable_at(base + "/run/current-system/sw/bin/nix-env") ||
                               executable_at(base + "/nix/var/nix/profiles/default/bin/nix-env"));
}

DistroFamily family_from_package_managers(const std::string& root) {
  struct Manager {
    const char* program;
    DistroFamily family;
  };
  // The first manager found wins, so order matters where several are installed. No release number
  // is known here, and apt-get maps to the newer names. Alpine and Void have no row and are
  // recognised through os-release only.
  static constexpr Manager kManagers[] = {
      {"apt-get", DistroFamily::kDebianNewer}, {"dnf", DistroFamily::kFedora},
      {"pacman", DistroFamily::kArch},         {"zypper", DistroFamily::kSuse},
      {"nix-env", DistroFamily::kNix},         {"emerge", DistroFamily::kGentoo}};
  for (const Manager& manager : kManagers)
    if (has_executable(manager.program, root)) return manager.family;
  return DistroFamily::kNone;
}

DistroFamily detect_distribution(const std::string& os_release_path, const std::string& root) {
  // Only a regular file is read, and only its start: a FIFO would wait for a
  // writer, /dev/zero would never end. Real ones are well under a kilobyte.
  constexpr std::size_t kOsReleaseMost = 64 * 1024;
  std::string text, reason;
  if (!regular_file_read(os_release_path, kOsReleaseMost, text, reason))
    return family_from_package_managers(root);
  std::istringstream file(text);
  return family_from_os_release(os_release_parse(file));
}

DistroFamily detect_distribution() {
  // A local static is initialised once, even with concurrent first callers, so later changes to
  // the file go unnoticed until the next start.
  static const DistroFamily family = detect_distribution("/etc/os-release", "/");
  return family;
}

std::string_view install_template(DistroFamily family) {
  // Entries stand in enumeration order: kFedora is 3 and picks the yum line. Each pattern except
  // the empty first takes the package list at `{}`.
  static constexpr std::string_view kTemplates[] = {"",
                                                    "sudo apt install {}\n",
                                                    "sudo apt install {}\n",
                                                    "sudo yum install {}\n",
                                                    "sudo pacman -S {}\n",
                                                    "nix-shell -p {}\n",
                                                    "sudo zypper install {}\n",
                                                    "sudo emerge -av {}\n",
                                                    "sudo apk add {}\n",
                                                    "sudo xbps-install -S {}\n"};
  const int number = static_cast<int>(family);
  // 9 is the last index of the table; a new family needs a new entry and a higher bound, here and
  // in `family_name`.
  if (number < 0 || number > 9) return {};
  return kTemplates[number];
}

std::string_view family_name(DistroFamily family) {
  static constexpr std::string_view kNames[] = {"none recognised",
                                                "Debian and Ubuntu family, older releases",
                                                "Debian and Ubuntu family, newer releases",
                                                "Fedora and Red Hat family",
                                                "Arch family",
                                                "NixOS and Nix",
                                                "openSUSE and SLES",
                                                "Gentoo",
                                                "Alpine",
                                                "Void"};
  const int number = static_cast<int>(family);
  if (number < 0 || number > 9) return {};
  return kNames[number];
}
