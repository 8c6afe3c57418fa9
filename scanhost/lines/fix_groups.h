#pragma once
// The plug-ins and UIs that cannot load, grouped by what fixes them: a
// missing library or version (install it, or get a build for this system),
// else the package that installed them (its fault, for its maintainers) or
// the bundle that was installed by hand. Each item is in one group only.
//
// The host's refusals too: said once, grouped by the host's words, as the
// plug-ins that cannot load are.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "scanhost/lines/run_summary.h"

// Those of one owner that name nothing missing.
struct OwnerGroup {
  std::optional<BundleOwner> owner;  // none: not known
  std::string bundle;                // of a group without a package: its bundle
  // Of a package's group: its libraries are as the package made them (no
  // library file, not ELF, another machine's, no entry point, a symbol no
  // library it names defines), rather than at odds with this machine.
  bool package_fault = false;
  std::vector<Unloadable> items;  // in the order found
};

// The groups of a package first (its faults apart from the rest), in the
// order found, then those of a bundle.
std::vector<OwnerGroup> summary_owner_groups(const RunSummary& summary);

// "swh-lv2 1.0.16: 2 plug-ins cannot load: a fault of the package; report
// it to its maintainers (Debian's bug tracker for swh-lv2)", "swh-lv2
// 1.0.16: 1 plug-in cannot load", "BUNDLE, installed by hand: 1 plug-in
// cannot load", "BUNDLE: 1 UI cannot load".
std::string owner_group_headline(const OwnerGroup& group);

// What fixes a missing part: "install it: sudo apt install libbs2b0 (a
// likely package name)", "built for glibc 2.38 or later; this system has
// 2.36: use a build for this release or upgrade the system"; empty when
// nothing is known.
std::string missing_fix(const RunSummary& summary, const MissingPart& missing);

// "urn:a" for a plug-in, "UI urn:a#ui" for a UI.
std::string item_label(const Unloadable& item);

// "1 bundle", "2 bundles": the count and the word for it.
std::string counted(std::size_t n, const char* one, const char* many);

// "2 plug-ins and 1 UI", "1 UI"
std::string items_counted(std::size_t plugins, std::size_t uis);

// The closing lines of the grouped view, each after "scanhost: ".
std::string fix_groups_text(const RunSummary& summary);

// The host the run was judged for: the profile's, else that of its
// refusals; empty when there is none.
std::string summary_host_name(const RunSummary& summary);

// "1 plug-in will not instantiate in jalv 1.6.6", "2 plug-ins show no UI in
// jalv 1.6.6"; with `that`, "2 plug-ins that show no UI in jalv 1.6.6".
std::string host_refused_text(std::size_t plugins, bool ui, const std::string& host,
                              bool that = false);

// The closing lines of the refusals, each after "scanhost: ": a headline of
// each kind, then each cause with the plug-ins it refuses.
std::string host_groups_text(const RunSummary& summary);
