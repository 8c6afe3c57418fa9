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

Options parse_options(int argc, const char* const* argv);

// The usage text shown by --help.
std::string usage_text();

// The default number of scanners working at once.
int default_jobs();
