#pragma once
// A run with every kind of line, for the tests of the summary's text and its
// JSON document.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "scanhost/lines/run_summary.h"

namespace summary_run {

using Json = nlohmann::ordered_json;

inline ScanLine line_of(const std::string& bundle, Ending ending, std::optional<int> exit_status,
                        std::optional<int> signal, const std::string& stderr_text) {
  ScanLine line;
  line.bundle = bundle;
  line.ending = ending;
  line.exit_status = exit_status;
  line.signal = signal;
  line.stderr_text = stderr_text;
  line.report = nullptr;
  return line;
}

// A report whose plug-ins' libraries would not load, for want of one
// library by two plug-ins and a UI, and of a version by one plug-in.
inline Json unloadable_report() {
  const auto check = [](const char* library, Json version) {
    return Json{{"loads", false},
                {"problem", version.is_null() ? "missing-library" : "missing-version"},
                {"detail", std::string("lacks ") + library},
                {"warnings", Json::array()},
                {"missing", {{"library", library}, {"version", version}}}};
  };
  Json ui = check("libzita.so.4", nullptr);
  ui["uri"] = "urn:a#ui";
  return {{"Plugins",
           {{{"uri", "urn:a"}, {"binary", check("libzita.so.4", nullptr)}, {"ui_binaries", {ui}}},
            {{"uri", "urn:b"}, {"binary", check("libc.so.6", "GLIBC_2.99")}},
            {{"uri", "urn:c"}, {"binary", check("libzita.so.4", nullptr)}},
            {{"uri", "urn:d"},
             {"binary",
              {{"loads", true},
               {"problem", nullptr},
               {"detail", nullptr},
               {"warnings", {"needs an executable stack"}},
               {"missing", nullptr}}}}}}};
}

// A run with every kind of line: a clean report with libraries that would
// not load and a warning, a report in error form, each ending without a
// report, a remembered failure from the cache, and a bundle with many
// problem lines.
inline RunSummary whole_run() {
  RunSummary summary;
  summary.kill_after = 10;
  summary.memory_limit = std::uint64_t{1} << 30;
  ScanLine report = line_of("/l/report.lv2", Ending::kReport, 0, {}, "");
  report.report = unloadable_report();
  report.seconds = 0.5;
  report.problems = {"plug-in urn:a cannot load: lacks libzita.so.4",
                     "UI urn:a#ui of plug-in urn:a cannot load: lacks libzita.so.4",
                     "plug-in urn:b cannot load: lacks libc.so.6",
                     "plug-in urn:c cannot load: lacks libzita.so.4"};
  report.warnings = {"plug-in urn:d: needs an executable stack"};
  ScanLine error = line_of("/l/error.lv2", Ending::kErrorReport, 0, {}, "");
  error.report = {{"Error", "Bundle not found"}, {"Plugins", Json::array()}};
  error.problems = {"error-report: Bundle not found"};
  ScanLine typo = line_of("/l/typo.lv2", Ending::kReport, 0, {}, "");
  typo.report = {{"Plugins", {{{"uri", "urn:t"}}}}};
  typo.problems = {"error: amp.ttl:39:10: expected prefixed name", "error: \x1b]0;x", "warning: 3",
                   "warning: 4", "warning: 5"};
  typo.seconds = 0.25;
  ScanLine remembered = line_of("/l/old.lv2", Ending::kCrash, {}, SIGSEGV, "");
  remembered.cached = true;
  for (const ScanLine& line :
       {report, error, typo,
        line_of("/l/t.lv2", Ending::kTimeout, 1, {}, "[bundlescout] timeout\n"),
        line_of("/l/k.lv2", Ending::kKilled, {}, SIGKILL, ""),
        line_of("/l/m.lv2", Ending::kOutOfMemory, 1, {}, "Exception: std::bad_alloc\n"),
        line_of("/l/g.lv2", Ending::kNotFound, {}, {}, ""), remembered}) {
    summary_add_line(summary, line);
  }
  summary.total = summary.done;
  return summary;
}

}  // namespace summary_run
