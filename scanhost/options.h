#pragma once
// The command line of scanhost.

#include <string>
#include <vector>

struct Options {
  int jobs = 0;              // 0: choose from the number of processors
  double kill_after = 65.0;  // seconds before a scanner is killed
  std::string scanner;       // empty: next to scanhost, then PATH
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> paths;
  std::string error;  // non-empty: usage error, to be shown
};

// Parses with getopt_long: bundled short options ("-qj4"), "--name=value"
// and "--name value", unambiguous abbreviations of long names, "--" ending
// the options. The first usage error stops the parse and lands in `error`.
Options parse_options(int argc, const char* const* argv);

// The usage text shown by --help.
std::string usage_text();

// The long names of all options, for checking the documentation.
std::vector<std::string> option_long_names();

// The default number of scanners working at once.
int default_jobs();

// Helpers for options' values. A whole number in decimal digits only, within
// [min, max]; and the usage error for a value that is not, naming the range:
// "invalid number of jobs '0' (allowed: 1 to 1024)".
bool whole_number_parse(const char* text, long long min, long long max, long long& out);
std::string range_error(const char* what, const char* text, const std::string& range);
