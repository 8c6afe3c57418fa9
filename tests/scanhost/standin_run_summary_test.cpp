// The summary of scanhost runs against the stand-in scanner and its document:
// every failure named with why, what fails the run, and no summary file
// written through a link.
#include <gnu/libc-version.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/scanhost/bundle_make.h"
#include "tests/scanhost/standin_run_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_lines.h"

using nlohmann::json;
using ::testing::HasSubstr;

namespace {

// A run with every ending a scan without a report can have, beside reports
// with problems, libraries that would not load and a warning: the summary
// names each failed bundle with what tells most about it, and the document
// holds the same in full.
TEST(StandinRunSummary, TheSummaryAndItsDocumentNameEveryFailureAndWhy) {
#if defined(__SANITIZE_ADDRESS__)
  // The memory limit whose words the summary gives keeps a sanitized scanner
  // from starting at all; the plain build runs this test.
  GTEST_SKIP() << "a sanitized scanner cannot start under a memory limit";
#endif
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  struct Failure {
    const char* bundle;
    const char* ending;
    std::string detail;
  };
  const Failure failures[] = {
      {"timeout-line.lv2", "timeout", "exit status 1; last line: [bundlescout] timeout"},
      // a forger's connection is closed, and its second start too
      {"wrong-token.lv2", "socket-error", "exit status 1; last line: [bundlescout] socket error"},
      {"huge.lv2", "report-too-large",
       "sent a message over the 4 MiB that a report may have; exit status 1; "
       "last line: [bundlescout] socket error"},
      {"exit1.lv2", "no-report", "exit status 1; nothing on standard error"},
      {"segv.lv2", "crash", "SIGSEGV; nothing on standard error"},
      {"oom.lv2", "out-of-memory",
       "ran out of the 256 MiB that --memory-limit allows; exit status 1; "
       "last line: Exception: std::bad_alloc"},
      {"hang.lv2", "killed",
       "still running after 3 s, the --kill-after limit; nothing on standard error"},
      {"gone.lv2", "not-found", "does not exist"},
  };
  for (const auto& f : failures) {
    if (std::string(f.bundle) != "gone.lv2") bundle_make(dir + "/" + f.bundle);
  }
  for (const char* name : {"report.lv2", "error-report.lv2", "typo.lv2", "unloadable.a.lv2",
                           "unloadable.b.lv2", "warned.lv2"}) {
    bundle_make(dir + "/" + name);
  }
  std::vector<std::string> args = {"--kill-after", "3", "--memory-limit", "256M",
                                   "--summary-json", dir + "/summary.json"};
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_directory()) args.push_back(entry.path().string());
  }
  args.push_back(dir + "/gone.lv2");
  const ProcessResult r = scanhost(args);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  const json document = json::parse(file_read(dir + "/summary.json"));
  std::map<std::string, json> failed;
  for (const json& item : document.at("failed")) failed[item.at("bundle")] = item;
  EXPECT_EQ(failed.size(), std::size(failures)) << document.dump(2);
  for (const auto& f : failures) {
    SCOPED_TRACE(f.bundle);
    const std::string bundle = dir + "/" + f.bundle;
    EXPECT_THAT(r.err,
                HasSubstr("\nscanhost:   " + bundle + ": " + f.ending + ": " + f.detail + "\n"));
    EXPECT_EQ(failed[bundle],
              json({{"bundle", bundle}, {"ending", f.ending}, {"cached", false}, {"detail", f.detail}}));
  }
  const std::string typo = dir + "/typo.lv2";
  EXPECT_THAT(r.err, HasSubstr("scanhost: problems: 5 lines from " + typo + "\n" +
                               "scanhost:   error: " + typo +
                               "/amp.ttl:1:10: expected prefixed name\n" + "scanhost:   error: " +
                               typo + "/amp.ttl:2:10: expected prefixed name\n" +
                               "scanhost:   error: " + typo +
                               "/amp.ttl:3:10: expected prefixed name\n" +
                               "scanhost:   and 2 more\n"));
  EXPECT_THAT(r.err, HasSubstr("scanhost: problems: 1 line from " + dir +
                               "/error-report.lv2\nscanhost:   error-report: Bundle not found\n"));
  // Which of the two bundles ends first is the scheduler's choice.
  const std::string a = "urn:standin:unloadable.a", b = "urn:standin:unloadable.b";
  const bool a_first = document.at("cannot_load").at(0).at("plugin") == a;
  const std::string first = a_first ? a : b, second = a_first ? b : a;
  // Each named once, with what to do: the package by Debian's naming, found
  // in the local package lists, and the release a newer glibc needs.
  EXPECT_THAT(
      r.err,
      HasSubstr("scanhost: 2 plug-ins and 2 UIs cannot load\n"
                "scanhost: libzita-convolver.so.4 is missing: needed by 2 plug-ins (" +
                first + ", " + second + ")\n" +
                "scanhost:   install it: sudo apt install libzita-convolver4 (a "
                "likely package name)\n"
                "scanhost: libc.so.6 version GLIBC_2.99 is missing: needed by 2 UIs (" +
                first + "#ui, " + second + "#ui)\n" +
                "scanhost:   built for glibc 2.99 or later; this system has " +
                gnu_get_libc_version() + ": use a build for this release or upgrade the system\n"));
  // Nowhere else is a plug-in (rather than its UI) named.
  for (const std::string& uri : {first, second}) {
    const std::regex named(std::regex_replace(uri, std::regex("[.]"), "\\.") + "(?!#)");
    EXPECT_EQ(std::distance(std::sregex_iterator(r.err.begin(), r.err.end(), named),
                            std::sregex_iterator()),
              1)
        << uri;
  }
  EXPECT_THAT(r.err, HasSubstr("scanhost: 1 warning\n"
                               "scanhost:   plug-in urn:standin:warned: needs an executable stack\n"));
  EXPECT_EQ(document.at("endings"),
            json::parse(R"({"report": 5, "error-report": 1, "timeout": 1, "socket-error": 1,
                            "no-resources": 0, "report-too-large": 1, "no-report": 1, "crash": 1,
                            "out-of-memory": 1, "killed": 1, "interrupted": 0,
                            "spawn-failed": 0, "not-found": 1})"));
  EXPECT_EQ(document.at("exit_status"), 1);
  EXPECT_EQ(document.at("missing"),
            json::parse(R"json([{"library": "libzita-convolver.so.4", "version": null,
                             "plugins": [")json" +
                        first + R"json(", ")json" + second + R"json("], "uis": [],
                             "install": {"package": "libzita-convolver4", "likely": true,
                                         "command": "sudo apt install libzita-convolver4"},
                             "fix": "install it: sudo apt install libzita-convolver4 (a likely package name)"},
                            {"library": "libc.so.6", "version": "GLIBC_2.99", "plugins": [],
                             "uis": [")json" +
                        first + R"json(#ui", ")json" + second + R"json(#ui"],
                             "install": null,
                             "fix": "built for glibc 2.99 or later; this system has )json" +
                        gnu_get_libc_version() +
                        R"json(: use a build for this release or upgrade the system"}])json"));
  EXPECT_EQ(document.at("warnings"),
            json::parse(R"([{"bundle": ")" + dir + R"(/warned.lv2",
                             "warning": "plug-in urn:standin:warned: needs an executable stack"}])"));
  EXPECT_EQ(document.at("cannot_load").size(), 4u);
  EXPECT_EQ(document.at("problems").size(), 4u);  // error form, typo, both unloadable
}

// What fails the run and what does not, in the line, the exit status and
// the document; in --format=text a plug-in that cannot load is marked on
// its own row.
TEST(StandinRunSummary, AReportInErrorFormFailsTheRunAndAWarningDoesNot) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  struct Case {
    const char* bundle;
    int status;
    const char* problems;  // of the line, as JSON
    const char* warnings;  // of the line, as JSON; null when it has none
  } cases[] = {
      // every plug-in lost: a failure of its line
      {"error-report.lv2", 1, R"(["error-report: Bundle not found"])", nullptr},
      // a library that loads with a warning: named, and no failure
      {"warned.lv2", 0, "[]", R"(["plug-in urn:standin:warned: needs an executable stack"])"},
      {"report.lv2", 0, "[]", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle);
    bundle_make(dir + "/" + c.bundle);
    const ProcessResult r =
        scanhost({"--summary-json", dir + "/s.json", dir + "/" + c.bundle});
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    const json line = json::parse(r.out);
    EXPECT_EQ(line.at("problems"), json::parse(c.problems));
    EXPECT_EQ(line.contains("warnings") ? line.at("warnings") : json(nullptr),
              c.warnings ? json::parse(c.warnings) : json(nullptr));
    EXPECT_EQ(json::parse(file_read(dir + "/s.json")).at("exit_status"), c.status);
  }
  bundle_make(dir + "/unloadable.lv2");
  const ProcessResult text = scanhost({"-q", "--format=text", dir + "/unloadable.lv2"});
  EXPECT_EQ(text.out, "urn:standin:unloadable\tStand-in\t\t" + dir +
                          "/unloadable.lv2\tcannot load: libzita-convolver.so.4: cannot open "
                          "shared object file: No such file or directory (needed by /x/p.so)\n");
}

// Neither the document nor the page is ever written through a link planted
// under its name: the run is refused before it scans, and the link's target
// keeps its bytes.
TEST(StandinRunSummary, ASummaryFileThatIsALinkIsRefused) {
  for (const char* option : {"--summary-json", "--summary-html"}) {
    SCOPED_TRACE(option);
    const TempDir dir_folder;
    const std::string dir = dir_folder.path().string();
    bundle_make(dir + "/report.lv2");
    const std::string target = dir_folder.write("target", "keep");
    std::filesystem::create_symlink(target, dir + "/s");
    const ProcessResult r = scanhost({option, dir + "/s", dir + "/report.lv2"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "scanhost: summary " + dir + "/s: is a symbolic link, which is not followed\n");
    EXPECT_EQ(file_read(target), "keep");
  }
}

}  // namespace
