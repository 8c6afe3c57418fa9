#pragma once
// Counting finished scans, and the progress and summary texts of standard
// error; and what the summary tells beyond the lines, found once they are
// all in: who installed each bundle with a plug-in that cannot load, and
// what to install for each missing library (only local records are read).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "scanhost/lines/binary_problems.h"
#include "scanhost/lines/dpkg_owners.h"
#include "scanhost/lines/host_problems.h"
#include "scanhost/lines/line_facts.h"
#include "scanhost/lines/plugin_owners.h"
#include "scanhost/lines/scan_ending.h"
#include "scanhost/lines/scan_line.h"

// A bundle that gave no report, and what tells most about why.
struct FailedBundle {
  std::string bundle;
  Ending ending = Ending::kNoReport;
  bool cached = false;  // a failure the cache remembered, not started in this run
  std::string detail;   // see failure_detail
};

// A bundle's problem lines, as its line has them.
struct BundleProblems {
  std::string bundle;
  std::vector<std::string> lines;
};

// What to install for a missing library.
struct InstallHint {
  std::string package;
  bool likely = false;  // named by Debian's naming of library packages
  std::string command;  // the distribution's own, e.g. "sudo apt install libbs2b0"
};

// A plug-in of a verified report, for the page's rows.
struct PluginRow {
  std::string uri;
  std::string name;
  std::string bundle;
};

struct RunSummary {
  std::size_t total = 0;            // bundles to scan
  std::size_t done = 0;             // bundles finished
  std::size_t plugins = 0;          // plug-ins in verified reports
  std::size_t rejected = 0;         // messages dropped as not a verified report
  int interrupted_by = 0;           // the signal that cut the run short, or 0
  std::size_t cached = 0;           // bundles answered from the cache, among done
  std::size_t cached_failures = 0;  // remembered failures, among cached
  // The run's limits, which the words for a killed scan and one out of
  // memory name.
  double kill_after = 0;           // seconds
  std::uint64_t memory_limit = 0;  // bytes; 0: none
  std::map<Ending, std::size_t> endings;
  std::vector<std::pair<double, std::string>> slowest;  // seconds, bundle; longest first
  // The lists below are in the order their lines were written, until
  // summary_settle orders them.
  std::vector<FailedBundle> failed;                     // in the order their lines were written
  std::vector<BundleProblems> problems;                 // in order
  std::vector<Unloadable> unloadable;  // plug-ins and UIs that would not load; in order
  std::vector<std::pair<std::string, std::string>> warnings;  // bundle, warning; in order
  std::vector<DuplicatePlugin> duplicates;  // plug-ins of two bundles, in the order found
  // The host that --host-profile judges for ("jalv.gtk3 1.6.6"; empty:
  // none), and its refusals; in order.
  std::string host;
  std::vector<HostRefusal> host_refusals;
  // Found once the lines are all in (summary_fixes_find): who installed
  // each bundle (none known: not in the map), what to install for each
  // missing library, and this system's glibc version ("2.36").
  std::map<std::string, BundleOwner> owners;
  // Every plug-in of the lines counted, in their order; only when
  // list_plugins is set before the lines are counted.
  bool list_plugins = false;
  std::vector<PluginRow> plugin_rows;
  std::map<std::string, InstallHint> install;
  std::string glibc;
  // While the progress line stands still: the scan that has run longest, and
  // for how many seconds; empty when it moves.
  std::string stalled_bundle;
  double stalled_seconds = 0;
};

// Counts a line as written: its ending, its plug-ins, its failure, its
// problems, the plug-ins and UIs of its report that would not load and its
// warnings. A cached line counts as cached (its run time is not this run's);
// a line of this run counts towards the slowest.
void summary_add_line(RunSummary& summary, const ScanLine& line);

// Counts a remembered line with a report (see ending_has_report) by its
// facts, as summary_add_line counts the line itself.
void summary_add_cached_facts(RunSummary& summary, const std::string& bundle, Ending ending,
                              LineFacts facts);

// Adds a problem to the bundle's, one found after its line was counted.
void summary_add_problem(RunSummary& summary, const std::string& bundle,
                         const std::string& problem);

// Counts one finished scan.
void summary_add(RunSummary& summary, Ending ending, std::size_t plugins, double seconds,
                 const std::string& bundle);

// Notes the plug-ins and UIs of a bundle that would not load.
void summary_add_unloadable(RunSummary& summary, const std::vector<Unloadable>& items);

// Counts one bundle answered from the cache; its run time is not this run's.
void summary_add_cached(RunSummary& summary, Ending ending, std::size_t plugins);

// Puts the lists in an order that is the same every run, whatever order
// the scans ended in: by bundle path, each bundle's items in their order;
// the plug-in rows by URI.
void summary_settle(RunSummary& summary);

// Bundles that gave no report.
std::size_t summary_failures(const RunSummary& summary);

// What tells most about why a line has no report, in parts joined by "; ":
// the limit it hit ("still running after 65 s, the --kill-after limit"),
// the signal that ended it or its exit status, and the last line of its
// standard error ("last line: ..."), control characters shown as "?".
std::string failure_detail(const ScanLine& line, double kill_after, std::uint64_t memory_limit);

// A scanner's words on one line of a terminal: control characters, which
// could move the cursor or recolour the terminal, become "?".
std::string summary_printable(std::string text);

// "12/244 bundles, 57 plug-ins, 1 failed"; "0/1 bundle, 1 plug-in, 0 failed";
// then ", 10 cached" when some were; then, while it stands still,
// "; running longest: /usr/lib/lv2/big.lv2, 14 s"
std::string progress_text(const RunSummary& summary);

// The closing lines, each ending in a line feed.
std::string summary_text(const RunSummary& summary, double wall_seconds);

// A library or version that some plug-ins and UIs of the run lack.
struct MissingGroup {
  MissingPart missing;
  std::vector<std::string> plugins;  // URIs, in the order found
  std::vector<std::string> uis;      // URIs, in the order found
};

// The unloadable plug-ins and UIs that name what is missing, grouped by it:
// the group needed by the most first, groups as large in the order found.
std::vector<MissingGroup> summary_missing_groups(const RunSummary& summary);

// The plug-ins that the host refuses for one cause.
struct HostCauseGroup {
  bool ui = false;  // shows no UI, rather than will not instantiate
  std::string cause;
  std::vector<std::string> plugins;  // URIs, each once, in the order found
};

// The host's refusals grouped by cause: those to instantiate first, then
// those of UIs; in each, the group of the most plug-ins first, groups as
// large in the order found.
std::vector<HostCauseGroup> summary_host_groups(const RunSummary& summary);

// The plug-ins with a refusal of the kind (`ui` or not), each once.
std::size_t summary_host_refused(const RunSummary& summary, bool ui);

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
