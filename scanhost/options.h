#pragma once
// The command line of scanhost, and how many scanners it runs at once.

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "scanhost/lines/scan_ending.h"

// The address space each scanner may use unless --memory-limit says
// otherwise: 256 MiB. The largest bundle known (134 plug-ins, 26 MB of
// Turtle) scans in 96 MiB; sixteen scanners, the default number on an
// eight-thread laptop, stay within 4 GiB, half of an 8 GB machine.
std::uint64_t memory_limit_default();

struct Options {
  int jobs = 0;              // 0: choose from the number of processors
  double kill_after = kKillAfterDefault;  // seconds before a scanner is killed
  std::string scanner;       // empty: next to scanhost, then PATH
  bool scanner_server = true;  // --scanner-mode=server: scans forked by a serving scanner
  std::uint64_t memory_limit = memory_limit_default();  // per scanner, bytes; 0: none
  bool text_format = false;  // --format=text rather than jsonl

  std::string cache;          // empty: the default place
  bool no_cache = false;      // neither read nor write the cache
  bool rescan = false;        // scan every bundle again and rewrite the cache
  bool retry_failed = false;  // scan again the bundles with a remembered failure
  bool binary_check = true;   // judge whether each plug-in's library would load
  std::string host;           // judge the libraries for this host executable; empty: none
  std::string host_profile;   // judge each plug-in as the host of this profile would; empty: none
  std::string summary_json;   // write the summary document to this file; empty: none
  std::string summary_html;   // write the summary page to this file; empty: none

  bool quiet = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> paths;
  std::string error;  // non-empty: usage error, to be shown
};

// Parses with getopt_long: bundled short options ("-qj4"), "--name=value"
// and "--name value", unambiguous abbreviations of long names, "--" ending
// the options. The first usage error stops the parse and lands in `error`.
Options options_parse(int argc, const char* const* argv);

// What shell completion offers for an option's value.
enum class ValueHint { kNone, kFile, kProgram, kChoices };

// An option as the help and shell completion show it.
struct OptionSpec {
  std::string long_name;
  char short_name = 0;       // 0: long form only
  bool takes_value = false;  // a value is required
  std::string value_name;    // e.g. "N"; empty without a value
  ValueHint hint = ValueHint::kNone;
  std::string choices;  // with ValueHint::kChoices: the words, space-separated
  std::string help;     // on one line
};

// Every option, in the order of --help.
std::vector<OptionSpec> option_specs();

// The usage text shown by --help.
std::string usage_text();

// The long names of all options, for checking the documentation.
std::vector<std::string> option_long_names();

// The default number of scanners working at once.
int jobs_default();

// The most scanners working at once on `processors` processors. A scanner
// connects only once its scan is done (see bundlescout's host link), so the
// 5 s limits of its connection bound its handshake and send, not its scan;
// those share the processors with the other scanners' scans. With 8
// scanners per processor each gets at least an eighth of one, so up to
// 600 ms of processor time between connecting and sending fits in 5 s of
// wall time; a scanner whose connection still fails is started again.
int jobs_cap(unsigned processors);

// The most scanners alive at once (working, or delivered and waiting to
// exit) with `file_limit` open files. Each holds two descriptors in scanhost
// (its standard-error pipe and its connection) and four more for a moment
// while it starts; half of the descriptors are kept for everything else,
// connections of strangers included.
int scanners_alive_cap(rlim_t file_limit);

// Raises the soft limit of open files to the hard one, so that a low soft
// limit does not starve scanners of connections. Returns the soft limit in
// force afterwards.
rlim_t file_limit_raise();

// Helpers for options' values. A whole number in decimal digits only, within
// [min, max]; and the usage error for a value that is not, naming the range:
// "invalid number of jobs '0' (allowed: 1 to 1024)".
bool whole_number_parse(const char* text, long long min, long long max, long long& out);
std::string range_error(const char* what, const char* text, const std::string& range);
