#include "scanhost/lines/summary_fixes.h"

#include <gnu/libc-version.h>

#include <set>

#include <fmt/format.h>

#include "hostaudit/distribution.h"
#include "hostaudit/package_table.h"
#include "scanhost/lines/package_guess.h"

namespace {

bool debian_family(DistroFamily family) {
  return family == DistroFamily::kDebianOlder || family == DistroFamily::kDebianNewer;
}

// The audit's table first: it knows the names that the naming rule misses
// (libv4l2.so.0 is in libv4l-0). Then, on Debian, the local records.
InstallHint install_hint(DistroFamily family, const std::string& lists,
                         const std::string& library) {
  InstallHint hint;
  hint.package = std::string(package_lookup(library, family));
  if (hint.package.empty() && debian_family(family)) {
    const PackageGuess guess = package_guess(lists, library);
    hint.package = guess.package;
    hint.likely = guess.likely;
  }
  std::string command = std::string(install_template(family));
  if (hint.package.empty() || command.empty()) return hint;
  command = fmt::format(fmt::runtime(command), hint.package);
  if (!command.empty() && command.back() == '\n') command.pop_back();
  hint.command = command;
  return hint;
}

}  // namespace

void summary_fixes_find(RunSummary& summary, const std::vector<std::string>& bundles,
                        const FixPlaces& places) {
  std::set<std::string> all(bundles.begin(), bundles.end());
  std::set<std::string> libraries;
  for (const Unloadable& item : summary.unloadable) {
    all.insert(item.bundle);
    if (item.missing && !item.missing->version) libraries.insert(item.missing->library);
  }
  summary.owners = dpkg_owners(places.dpkg, {all.begin(), all.end()});
  summary.glibc = gnu_get_libc_version();
  if (libraries.empty()) return;
  const DistroFamily family = detect_distribution(places.os_release, places.root);
  for (const std::string& library : libraries) {
    summary.install[library] = install_hint(family, places.apt_lists, library);
  }
}
