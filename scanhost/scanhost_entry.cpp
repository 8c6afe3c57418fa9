#include "scanhost/scanhost_entry.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "common/fd_io.h"
#include "common/paths.h"
#include "hosts/host_profile.h"
#include "scanhost/cache/cache_plan.h"
#include "scanhost/find/bundle_discovery.h"
#include "scanhost/host_find.h"
#include "scanhost/host_program.h"
#include "scanhost/lines/run_summary.h"
#include "scanhost/lines/summary_documents.h"
#include "scanhost/options.h"
#include "scanhost/reports/report_intake.h"
#include "scanhost/run/scan_run.h"
#include "scanhost/run/scanner_runner.h"
#include "scanhost/run/scanner_spawn.h"
#include "scanner_contract/scanner_contract.h"

#ifndef SCANHOST_VERSION
#define SCANHOST_VERSION "unknown"
#endif

namespace {

std::string self_executable() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Whether both descriptors are one terminal.
bool same_terminal(int a, int b) {
  struct stat sa, sb;
  return ::isatty(a) && ::isatty(b) && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 &&
         sa.st_rdev == sb.st_rdev;
}

// Ends the process by the signal, as a calling shell expects of a program
// that the signal ended.
[[noreturn]] void process_end_by_signal(int signal_number) {
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
  std::_Exit(128 + signal_number);
}

// What the options alone answer: a usage error, --help or --version.
std::optional<int> options_answer(const Options& options) {
  if (!options.error.empty()) {
    std::cerr << "scanhost: " << options.error << "\n"
              << "scanhost: try 'scanhost --help' for more information\n";
    return 2;
  }
  if (options.help) {
    std::cout << usage_text();
    return 0;
  }
  if (options.version) {
    std::cout << "scanhost " << SCANHOST_VERSION << "\n";
    return 0;
  }
  return std::nullopt;
}

// The host of --host: its program, as an absolute path, and the profile that
// recognises it, with its title; false, with the line for standard error
// already written, when it cannot be one.
bool host_choose(const std::string& given, ScannerSettings& settings, std::string& host_title) {
  std::string error;
  const std::optional<HostChoice> host =
      host_find(given, host_profiles_dir(self_executable()), error);
  if (!host) {
    std::cerr << "scanhost: host " << given << ": " << error << "\n";
    return false;
  }
  const char* inherited = std::getenv("LD_LIBRARY_PATH");
  const std::optional<std::string> library_path = host_library_path(
      host->library_path, inherited ? std::optional<std::string>(inherited) : std::nullopt);
  const std::string why = host_program_problem(host->program, library_path);
  if (!why.empty()) {
    // A program found for the name given is named too.
    const std::string named =
        host->program == path_absolute(given) ? given : given + " (" + host->program + ")";
    std::cerr << "scanhost: host " << named << ": " << why << "\n";
    return false;
  }
  settings.host = host->program;
  settings.host_profile = host->profile;
  // A program no profile describes is named by its path, as its verdicts name it.
  host_title = host->title.empty() ? host->program : host->title;
  if (!host->library_path.empty()) settings.host_library_path = library_path;
  return true;
}

// What the run will write to must be fit for it before anything is scanned.
bool summary_place_check(const Options& options) {
  for (const std::string& path : {options.summary_json, options.summary_html}) {
    if (path.empty()) continue;
    const std::string problem = summary_file_check(path);
    if (problem.empty()) continue;
    std::cerr << "scanhost: summary " << path << ": " << problem << "\n";
    return false;
  }
  return true;
}

// Writes one summary file; false, with the line for standard error written,
// when it cannot.
bool summary_place_write(const std::string& path, const std::string& text) {
  const std::string problem = summary_file_write(path, text);
  if (problem.empty()) return true;
  std::cerr << "scanhost: summary " << path << ": " << problem << "\n";
  return false;
}

// The bundles of every plug-in listed, for their owners on the page.
std::vector<std::string> listed_bundles(const RunSummary& summary) {
  std::set<std::string> bundles;
  for (const PluginRow& plugin : summary.plugin_rows) bundles.insert(plugin.bundle);
  return {bundles.begin(), bundles.end()};
}

// What every scanner fixes at its start but the specification bundles, and
// the title of the profile's host that judges ("jalv 1.6.6"; empty: none);
// false when --host names no program.
bool scanner_settings_choose(const Options& options, ScannerSettings& settings,
                             std::string& host_title) {
  // A profile given with --host-profile judges instead of the host's own.
  if (!options.host.empty() && !host_choose(options.host, settings, host_title)) return false;
  settings.check_binaries = options.binary_check;
  if (!options.host_profile.empty()) {
    // Read here so that a file that is no profile stops the run before any scan.
    std::string error;
    const std::string path = path_absolute(options.host_profile);
    const auto profile = host_profile_read(path, error);
    if (!profile) {
      std::cerr << "scanhost: host profile " << error << "\n";
      return false;
    }
    settings.host_profile = path;
    host_title = profile->title();
  }
  return true;
}

// What the run asks of the cache, or of the searches without one.
CacheAsk cache_ask(const Options& options, const std::string& self, const std::string& scanner,
                   const ScannerSettings& settings) {
  CacheAsk ask;
  ask.use = !options.no_cache;
  ask.path = options.cache;
  ask.choices = {options.rescan, options.retry_failed, options.kill_after, options.memory_limit};
  ask.paths = options.paths;
  ask.folders = lv2_path_folders(std::getenv("LV2_PATH"), std::getenv("HOME"));
  ask.self = self;
  ask.scanner = scanner;
  ask.check_binaries = settings.check_binaries;
  ask.host_library_path = settings.host_library_path;
  ask.host = settings.host;
  ask.host_profile = settings.host_profile;
  return ask;
}

// How many scanners run at once, and how many may be alive.
void jobs_settle(const Options& options, rlim_t file_limit, RunSettings& settings) {
  settings.jobs = options.jobs > 0 ? options.jobs : jobs_default();
  const unsigned processors = std::thread::hardware_concurrency();
  const int cap = jobs_cap(processors);
  if (settings.jobs > cap) {
    if (!options.quiet) {
      std::cerr << "scanhost: running " << cap << " scanners at once, not " << settings.jobs
                << ": more would not finish in time on " << processors << " processors\n";
    }
    settings.jobs = cap;
  }
  settings.alive_max = scanners_alive_cap(file_limit);
}

OutputSettings output_settings_choose(const Options& options) {
  OutputSettings output_settings;
  output_settings.progress = !options.quiet && ::isatty(STDERR_FILENO);
  output_settings.progress_shares_output = same_terminal(STDOUT_FILENO, STDERR_FILENO);
  output_settings.text_listing = options.text_format;
  return output_settings;
}

// What a run of the scans leaves.
struct RunResult {
  int interrupted = 0;   // the signal that interrupted it, or 0
  int output_error = 0;  // the errno of the failed write to standard output, or 0
  RunSummary summary;
};

// Scans the bundles through the way --scanner-mode names, with the reports
// taken on a port of 127.0.0.1.
RunResult scans_run(const Options& options, const std::string& scanner, const RunSettings& settings,
                    CachePlan& plan) {
  boost::asio::io_context io;
  ScanOutput output(io, STDOUT_FILENO, STDERR_FILENO, output_settings_choose(options));
  std::unique_ptr<ScannerRunner> runner;
  if (options.scanner_server) {
    runner = server_runner_new(io, scanner, [&output](const std::string& line) {
      output.clear_progress();
      fd_write_all(STDERR_FILENO, line);
    });
  } else {
    runner = exec_runner_new(io, scanner);
  }
  ReportIntake reports;
  reports.listen(io);
  ScanRun run(io, settings, bundles_largest_first(plan.to_scan), *runner, reports, output,
              std::move(plan.remembered));
  RunResult result;
  result.interrupted = run.run();
  result.output_error = run.output_error();
  result.summary = run.summary();
  return result;
}

// The status the run ends with; none when it ends by a signal.
std::optional<int> run_status(const BundleSearch& search, const RunResult& result) {
  if (result.output_error == EPIPE || result.interrupted != 0) return std::nullopt;
  if (result.output_error != 0) return 1;
  const RunSummary& summary = result.summary;
  // Warnings do not count: the libraries load.
  const bool all_reported =
      summary_failures(summary) == 0 && summary.done == summary.total && summary.problems.empty();
  return search.errors.empty() && !search.bundles.empty() && all_reported ? 0 : 1;
}

// The exit status, once every line has been written: a run ended by a
// signal ends by it too. The summary document is written first, whatever
// the ending.
int run_end(const Options& options, const BundleSearch& search, RunResult& result,
            std::chrono::steady_clock::time_point started) {
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::optional<int> status = run_status(search, result);
  if (!options.quiet || !options.summary_json.empty() || !options.summary_html.empty()) {
    summary_fixes_find(result.summary, listed_bundles(result.summary));
  }
  summary_settle(result.summary);
  if (!options.summary_json.empty() &&
      !summary_place_write(options.summary_json,
                           summary_json_text(summary_json(result.summary, wall, status))) &&
      status) {
    status = 1;
  }
  if (!options.summary_html.empty() &&
      !summary_place_write(options.summary_html, summary_page(result.summary, wall)) && status) {
    status = 1;
  }
  // Nobody reads any more: end as quietly as a pipeline expects.
  if (result.output_error == EPIPE) process_end_by_signal(SIGPIPE);
  if (result.output_error != 0) {
    std::cerr << "scanhost: write error: " << std::strerror(result.output_error) << "\n";
    return 1;
  }
  if (!options.quiet) std::cerr << summary_text(result.summary, wall);
  // Every line has been written; end the way an interrupted program is
  // expected to, so that a calling shell sees the signal.
  if (result.interrupted != 0) process_end_by_signal(result.interrupted);
  return *status;
}

}  // namespace

int scanhost_main(int argc, char** argv) {
  const Options options = options_parse(argc, argv);
  if (const auto answer = options_answer(options)) return *answer;

  // Every scanner costs descriptors; a low soft limit would starve them.
  const rlim_t file_limit = file_limit_raise();

  const std::string self = self_executable();
  const ScannerLocation scanner = scanner_locate(options.scanner, self, std::getenv("PATH"));
  if (scanner.path.empty()) {
    std::cerr << "scanhost: " << scanner.error << "\n";
    return 1;
  }

  if (!summary_place_check(options)) return 2;
  RunSettings settings;
  std::string host_title;
  if (!scanner_settings_choose(options, settings.scanner, host_title)) return 2;
  CachePlan plan = cache_open(cache_ask(options, self, scanner.path, settings.scanner));
  if (plan.refused) return 2;
  settings.scanner.specs = plan.specs;
  settings.on_line = plan.on_line;
  const BundleSearch& search = plan.search;

  jobs_settle(options, file_limit, settings);
  settings.memory_limit = options.memory_limit;
  settings.kill_after = options.kill_after;
  settings.not_found = search.not_found;
  settings.order = search.bundles;
  settings.list_plugins = !options.summary_html.empty();
  // A reader that has gone shows as a failed write (EPIPE), which ends the
  // run with its scanners rather than leaving them behind.
  ::signal(SIGPIPE, SIG_IGN);

  const auto started = std::chrono::steady_clock::now();
  RunResult result;
  try {
    result = scans_run(options, scanner.path, settings, plan);
    result.summary.host = host_title;
  } catch (const std::exception& e) {
    std::cerr << "scanhost: " << e.what() << "\n";
    return 1;
  }
  // What the run learnt is kept also when its output failed.
  cache_save(plan);
  return run_end(options, search, result, started);
}
