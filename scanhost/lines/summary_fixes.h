#pragma once
// What the summary tells beyond the lines, found once they are all in:
// who installed each bundle with a plug-in that cannot load, and what to
// install for each missing library. Only local records are read.

#include <string>

#include "scanhost/lines/run_summary.h"

// The records read; tests plant their own.
struct FixPlaces {
  std::string dpkg = kDpkgFolder;
  std::string apt_lists = "/var/lib/apt/lists";
  std::string os_release = "/etc/os-release";
  std::string root = "/";  // below which the package managers are looked for
};

// Fills the summary's owners (of the bundles in `bundles` and of those
// with an unloadable plug-in or UI), install hints and glibc version.
void summary_fixes_find(RunSummary& summary, const std::vector<std::string>& bundles,
                        const FixPlaces& places = {});
