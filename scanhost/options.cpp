#include "scanhost/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace {

bool parse_jobs(const std::string& text, int& out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  if (text.size() > 4) return false;
  const int value = std::atoi(text.c_str());
  if (value < 1 || value > 1024) return false;
  out = value;
  return true;
}

bool parse_seconds(const std::string& text, double& out) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  // A week is far beyond any useful limit and keeps the timer arithmetic safe.
  if (!std::isfinite(value) || value <= 0 || value > 604800) return false;
  out = value;
  return true;
}

}  // namespace

int default_jobs() {
  // Each scanner spends its last 500 ms idle and a scanner that has delivered
  // no longer counts against the limit, so two per processor keep it busy.
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 2 : static_cast<int>(2 * n);
}

std::string usage_text() {
  return "Usage: scanhost [OPTION]... [PATH]...\n"
         "Scan LV2 bundles, one bundlescout process per bundle, and print each\n"
         "verified report as a line of JSON.\n"
         "\n"
         "A PATH is a bundle (a folder holding manifest.ttl) or a folder whose *.lv2\n"
         "children are bundles. Without PATH every bundle of the LV2 path is scanned.\n"
         "\n"
         "  -j, --jobs N           scanners working at once (default: twice the processors)\n"
         "      --kill-after SECS  kill a scanner still running after SECS seconds (default 65)\n"
         "      --scanner PROGRAM  scanner to run (default: bundlescout beside scanhost, then "
         "PATH)\n"
         "  -q, --quiet            no progress line and no summary on standard error\n"
         "  -h, --help             show this help and exit\n"
         "  -V, --version          show the version and exit\n"
         "\n"
         "Exit status: 0 when every bundle gave a report, 1 when any did not, 2 for a\n"
         "usage error.\n";
}

Options parse_options(int argc, const char* const* argv) {
  Options o;
  bool options_done = false;
  auto fail = [&o](std::string message) {
    if (o.error.empty()) o.error = std::move(message);
  };
  for (int i = 1; i < argc && o.error.empty(); ++i) {
    const std::string arg = argv[i];
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      o.paths.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    // Split "--name=value" and "-jN" forms.
    std::string name = arg;
    std::string value;
    bool has_value = false;
    if (arg.rfind("--", 0) == 0) {
      const auto eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        has_value = true;
      }
    } else if (arg.size() > 2 && arg.compare(0, 2, "-j") == 0) {
      name = "-j";
      value = arg.substr(2);
      has_value = true;
    }
    const bool takes_value =
        name == "-j" || name == "--jobs" || name == "--kill-after" || name == "--scanner";
    if (takes_value && !has_value) {
      if (i + 1 >= argc) {
        fail("option '" + name + "' needs a value");
        break;
      }
      value = argv[++i];
    } else if (!takes_value && has_value) {
      fail("option '" + name + "' takes no value");
      break;
    }
    if (name == "-j" || name == "--jobs") {
      if (!parse_jobs(value, o.jobs)) fail("invalid number of jobs '" + value + "'");
    } else if (name == "--kill-after") {
      if (!parse_seconds(value, o.kill_after)) fail("invalid number of seconds '" + value + "'");
    } else if (name == "--scanner") {
      if (value.empty()) fail("option '--scanner' needs a program");
      o.scanner = value;
    } else if (name == "-q" || name == "--quiet") {
      o.quiet = true;
    } else if (name == "-h" || name == "--help") {
      o.help = true;
    } else if (name == "-V" || name == "--version") {
      o.version = true;
    } else {
      fail("unknown option '" + arg + "'");
    }
  }
  return o;
}
