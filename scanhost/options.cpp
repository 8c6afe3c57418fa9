#include "scanhost/options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

namespace {

constexpr rlim_t kDescriptorsPerScanner = 2;
constexpr int kScannersPerProcessor = 8;

// One row per option. Adding an option is adding a row and its field in
// Options: getopt_long's tables and the help text are made from these rows.
struct OptionRow {
  const char* long_name;
  char short_name;         // 0: long form only
  int argument;            // no_argument, required_argument or optional_argument
  const char* value_name;  // how --help shows the value, e.g. "N"; null without one
  const char* help;        // a "\n" starts a further line
  // Takes the option (value is null when none was given); returns the usage
  // error, or an empty text.
  std::string (*apply)(Options& o, const char* value);
  ValueHint hint = ValueHint::kNone;  // what shell completion offers for the value
  const char* choices = nullptr;      // with ValueHint::kChoices: the words, space-separated
};

std::string jobs_set(Options& o, const char* value) {
  long long jobs = 0;
  if (!whole_number_parse(value, 1, 1024, jobs)) {
    return range_error("number of jobs", value, "1 to 1024");
  }
  o.jobs = static_cast<int>(jobs);
  return {};
}

std::string kill_after_set(Options& o, const char* value) {
  // A week is far beyond any useful limit and keeps the timer arithmetic safe.
  const std::string range = "more than 0 up to 604800";
  const std::string text = value;
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) {
    return range_error("number of seconds", value, range);
  }
  errno = 0;
  char* end = nullptr;
  const double seconds = std::strtod(value, &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 604800) {
    return range_error("number of seconds", value, range);
  }
  o.kill_after = seconds;
  return {};
}

std::string format_set(Options& o, const char* value) {
  const std::string format = value;
  if (format != "jsonl" && format != "text") {
    return "invalid format '" + format + "' (allowed: jsonl, text)";
  }
  o.text_format = format == "text";
  return {};
}

std::string scanner_set(Options& o, const char* value) {
  if (*value == '\0') return "option '--scanner' needs a program";
  o.scanner = value;
  return {};
}

// A number of bytes with an optional binary suffix K, M or G; "0" for none.
std::string memory_limit_set(Options& o, const char* value) {
  const std::string text = value;
  const std::string range = "bytes, or K, M or G, up to 1024G; 0 for none";
  const auto digits = text.find_first_not_of("0123456789");
  if (text.empty() || digits == 0 || text.size() > 12) {
    return range_error("memory limit", value, range);
  }
  std::uint64_t unit = 1;
  if (digits != std::string::npos) {
    const std::string suffix = text.substr(digits);
    if (suffix == "K") {
      unit = std::uint64_t{1} << 10;
    } else if (suffix == "M") {
      unit = std::uint64_t{1} << 20;
    } else if (suffix == "G") {
      unit = std::uint64_t{1} << 30;
    } else {
      return range_error("memory limit", value, range);
    }
  }
  const std::uint64_t number = std::stoull(text.substr(0, digits));
  // A limit beyond 1 TiB is no limit on any machine this runs on.
  if (number > (std::uint64_t{1} << 40) / unit) return range_error("memory limit", value, range);
  o.memory_limit = number * unit;
  return {};
}

std::string scanner_mode_set(Options& o, const char* value) {
  const std::string mode = value;
  if (mode != "server" && mode != "exec") {
    return "invalid scanner mode '" + mode + "' (allowed: server, exec)";
  }
  o.scanner_server = mode == "server";
  return {};
}

std::string cache_set(Options& o, const char* value) {
  if (*value == '\0') return "option '--cache' needs a file";
  o.cache = value;
  return {};
}

std::string host_set(Options& o, const char* value) {
  if (*value == '\0') return "option '--host' needs a program";
  o.host = value;
  return {};
}

std::string host_profile_set(Options& o, const char* value) {
  if (*value == '\0') return "option '--host-profile' needs a file";
  o.host_profile = value;
  return {};
}

std::string summary_json_set(Options& o, const char* value) {
  if (*value == '\0') return "option '--summary-json' needs a file";
  o.summary_json = value;
  return {};
}

std::string summary_html_set(Options& o, const char* value) {
  if (*value == '\0') return "option '--summary-html' needs a file";
  o.summary_html = value;
  return {};
}

// The help text gives the default in words of its own.
static_assert(kKillAfterDefault == 65, "the help of --kill-after names another default");

const OptionRow kRows[] = {
    {"jobs", 'j', required_argument, "N",
     "scanners working at once, 1 to 1024\n(default: twice the processors)", jobs_set},
    {"kill-after", 0, required_argument, "SECS",
     "kill a scanner still running after SECS seconds\n(default 65)", kill_after_set},
    {"scanner", 0, required_argument, "PROGRAM",
     "scanner to run (default: bundlescout beside scanhost,\nthen in PATH)", scanner_set,
     ValueHint::kProgram},
    {"scanner-mode", 0, required_argument, "MODE",
     "server (default): scans are copies of one scanner\nstarted once, a program that "
     "does not serve\nruns as with exec; exec: one scanner started\nper bundle",
     scanner_mode_set, ValueHint::kChoices, "server exec"},
    {"memory-limit", 0, required_argument, "N",
     "limit each scanner's address space to N bytes;\nN may end in K, M or G; 0 for none "
     "(default 256M)",
     memory_limit_set},
    {"format", 0, required_argument, "FORMAT",
     "jsonl (default): one JSON object per bundle;\ntext: one line per plug-in, tab-separated:\n"
     "URI, name, class label, bundle path, and\n\"cannot load: DETAIL\" for a plug-in whose\n"
     "library would not load (failures and\nproblems go to standard error)",
     format_set, ValueHint::kChoices, "jsonl text"},
    {"cache", 0, required_argument, "FILE",
     "keep the cache in FILE\n(default: $XDG_CACHE_HOME/scanhost/cache.sqlite)", cache_set,
     ValueHint::kFile},
    {"no-cache", 0, no_argument, nullptr, "neither read nor write the cache",
     [](Options& o, const char*) { return o.no_cache = true, std::string(); }},
    {"rescan", 0, no_argument, nullptr, "scan every bundle again and rewrite the cache",
     [](Options& o, const char*) { return o.rescan = true, std::string(); }},
    {"retry-failed", 0, no_argument, nullptr,
     "scan again the bundles whose failure the cache\nremembers",
     [](Options& o, const char*) { return o.retry_failed = true, std::string(); }},
    {"no-binary-check", 0, no_argument, nullptr,
     "do not check whether each plug-in's and UI's\nlibrary would load",
     [](Options& o, const char*) { return o.binary_check = false, std::string(); }},
    {"host", 0, required_argument, "NAME|EXE",
     "judge whether each library would load into the\nprocess of the host program EXE, or the one\n"
     "installed by that NAME, and by its profile",
     host_set, ValueHint::kFile},
    {"host-profile", 0, required_argument, "FILE",
     "judge whether the host that the profile FILE\ndescribes would instantiate each plug-in and\n"
     "which UI it would show",
     host_profile_set, ValueHint::kFile},
    {"summary-json", 0, required_argument, "FILE",
     "also write the summary as a JSON document to FILE", summary_json_set, ValueHint::kFile},
    {"summary-html", 0, required_argument, "FILE",
     "also write the summary as a page to open in a\nbrowser to FILE", summary_html_set,
     ValueHint::kFile},
    {"quiet", 'q', no_argument, nullptr, "no progress line and no summary on standard error",
     [](Options& o, const char*) { return o.quiet = true, std::string(); }},
    {"help", 'h', no_argument, nullptr, "show this help and exit",
     [](Options& o, const char*) { return o.help = true, std::string(); }},
    {"version", 'V', no_argument, nullptr, "show the version and exit",
     [](Options& o, const char*) { return o.version = true, std::string(); }},
};

// getopt_long gives long options these codes (the row's index above it), and
// short options their letter.
constexpr int kLongCode = 256;

const OptionRow* row_of(int code) {
  if (code >= kLongCode) return &kRows[code - kLongCode];
  for (const auto& row : kRows) {
    if (row.short_name == code) return &row;
  }
  return nullptr;
}

// The usage error for what getopt_long turned down (code '?' or ':'). A
// long option sets optopt to its code, an unknown long option to 0; the
// option looked at last is then the argument just before optind.
std::string rejection(int code, const char* last) {
  if (optopt == 0) {
    const std::string written(last, std::strcspn(last, "="));
    std::string matches;
    for (const auto& r : kRows) {
      if (std::strncmp(r.long_name, written.c_str() + 2, written.size() - 2) == 0) {
        matches += std::string(matches.empty() ? "" : ", ") + "--" + r.long_name;
      }
    }
    if (matches.find(',') != std::string::npos) {
      return "option '" + written + "' is ambiguous (" + matches + ")";
    }
    return "unrecognized option '" + written + "'";
  }
  const OptionRow* row = row_of(optopt);
  if (!row) return "unrecognized option '-" + std::string(1, char(optopt)) + "'";
  const std::string name =
      optopt >= kLongCode ? std::string("--") + row->long_name : std::string("-") + row->short_name;
  if (code == ':') return "option '" + name + "' needs a value";
  return "option '" + name + "' takes no value";
}

}  // namespace

bool whole_number_parse(const char* text, long long min, long long max, long long& out) {
  if (*text == '\0' || std::strspn(text, "0123456789") != std::strlen(text)) return false;
  errno = 0;
  const long long value = std::strtoll(text, nullptr, 10);
  if (errno != 0 || value < min || value > max) return false;
  out = value;
  return true;
}

std::string range_error(const char* what, const char* text, const std::string& range) {
  return std::string("invalid ") + what + " '" + text + "' (allowed: " + range + ")";
}

std::uint64_t memory_limit_default() {
  return std::uint64_t{256} << 20;
}

int jobs_default() {
  // Each scanner spends its last 500 ms idle and a scanner that has delivered
  // no longer counts against the limit, so two per processor keep it busy.
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 2 : static_cast<int>(2 * n);
}

int jobs_cap(unsigned processors) {
  return static_cast<int>(std::max(1u, processors)) * kScannersPerProcessor;
}

int scanners_alive_cap(rlim_t file_limit) {
  const rlim_t cap = file_limit / 2 / kDescriptorsPerScanner;
  return static_cast<int>(std::clamp<rlim_t>(cap, 1, 1 << 20));
}

rlim_t file_limit_raise() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return 1024;
  if (files.rlim_cur < files.rlim_max) {
    const rlim_t before = files.rlim_cur;
    files.rlim_cur = files.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) return before;
  }
  return files.rlim_cur;
}

std::string usage_text() {
  constexpr std::size_t kHelpColumn = 25;
  std::string options;
  for (const auto& row : kRows) {
    std::string left = row.short_name ? std::string("  -") + row.short_name + ", " : "      ";
    left += std::string("--") + row.long_name;
    if (row.argument == required_argument) left += std::string(" ") + row.value_name;
    if (row.argument == optional_argument) left += std::string("[=") + row.value_name + "]";
    left.resize(std::max(left.size() + 2, kHelpColumn), ' ');
    options += left;
    for (const char* c = row.help; *c; ++c) {
      options += *c;
      if (*c == '\n') options += std::string(kHelpColumn, ' ');
    }
    options += '\n';
  }
  return "Usage: scanhost [OPTION]... [PATH]...\n"
         "Scan LV2 bundles, one bundlescout process per bundle, and print each\n"
         "verified report as a line of JSON.\n"
         "\n"
         "A PATH is a bundle (a folder holding manifest.ttl) or a folder whose\n"
         "children holding manifest.ttl are bundles, whatever their names. Without\n"
         "PATH every bundle of the LV2 path is scanned, as lilv finds them.\n"
         "\n" +
         options +
         "\n"
         "Exit status: 0 when every bundle gave a report, 1 when any did not, 2 for a\n"
         "usage error.\n";
}

std::vector<OptionSpec> option_specs() {
  std::vector<OptionSpec> specs;
  for (const auto& row : kRows) {
    OptionSpec spec;
    spec.long_name = row.long_name;
    spec.short_name = row.short_name;
    spec.takes_value = row.argument == required_argument;
    spec.value_name = row.value_name ? row.value_name : "";
    spec.hint = row.hint;
    spec.choices = row.choices ? row.choices : "";
    spec.help = row.help;
    std::replace(spec.help.begin(), spec.help.end(), '\n', ' ');
    specs.push_back(std::move(spec));
  }
  return specs;
}

std::vector<std::string> option_long_names() {
  std::vector<std::string> names;
  for (const auto& row : kRows) names.emplace_back(row.long_name);
  return names;
}

Options options_parse(int argc, const char* const* argv) {
  std::vector<option> longs;
  std::string shorts = ":";  // a leading ':' tells a missing value from an unknown option
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const OptionRow& row = kRows[i];
    longs.push_back({row.long_name, row.argument, nullptr, kLongCode + static_cast<int>(i)});
    if (row.short_name == 0) continue;
    shorts += row.short_name;
    if (row.argument == required_argument) shorts += ":";
    if (row.argument == optional_argument) shorts += "::";
  }
  longs.push_back({nullptr, 0, nullptr, 0});
  // getopt_long moves the paths behind the options; let it move a copy.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) args.push_back(const_cast<char*>(argv[i]));
  args.push_back(nullptr);

  Options o;
  opterr = 0;  // its messages are made here, to be shown with the hint
  optind = 0;  // 0 rather than 1 also forgets a previous parse's state
  for (;;) {
    const int code = getopt_long(argc, args.data(), shorts.c_str(), longs.data(), nullptr);
    if (code == -1) break;
    if (code == '?' || code == ':') {
      o.error = rejection(code, args[optind - 1]);
      return o;
    }
    o.error = row_of(code)->apply(o, optarg);
    if (!o.error.empty()) return o;
  }
  for (int i = optind; i < argc; ++i) {
    // "" names nothing; it is a slip (an unset variable, say), not a bundle.
    if (*args[i] == '\0') {
      o.error = "an empty PATH names no bundle";
      return o;
    }
    o.paths.emplace_back(args[i]);
  }
  if (o.no_cache && !o.cache.empty()) {
    o.error = "options '--cache' and '--no-cache' exclude each other";
  }
  return o;
}
