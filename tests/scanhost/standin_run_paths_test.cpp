// The paths and options of scanhost runs against the stand-in scanner: paths
// that give no bundle, missing paths, bundles reached twice, plug-ins that
// two bundles declare, and usage errors.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/scanhost/bundle_make.h"
#include "tests/scanhost/sanitized_limit.h"
#include "tests/scanhost/standin_run_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_lines.h"

using nlohmann::json;
using ::testing::HasSubstr;

namespace {

TEST(StandinRunPaths, ScansABundleReachedTwiceOnce) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  bundle_make(dir + "/report.lv2");
  bundle_make(dir + "/two-plugins.lv2");
  const TempDir other_folder;
  const std::string other = other_folder.path().string();
  ASSERT_EQ(::symlink((dir + "/report.lv2").c_str(), (other + "/alias.lv2").c_str()), 0);
  // The folder twice, a bundle of it by a second spelling, and a link to it.
  const ProcessResult r = scanhost({"-q", dir, dir + "/", dir + "/report.lv2", other});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const auto lines = output_lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
}

TEST(StandinRunPaths, ReportsPathsThatGiveNoBundleAndScansTheRest) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  bundle_make(dir + "/report.lv2");
  const TempDir empty_folder;
  const std::string empty = empty_folder.path().string();
  ::mkdir((empty + "/not-a-bundle.lv2").c_str(), 0755);  // no manifest.ttl
  const std::string manifest = dir + "/report.lv2/manifest.ttl";
  const ProcessResult r = scanhost({"-q", dir + "/missing", empty, manifest, dir});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "scanhost: " + dir + "/missing: does not exist\n" + "scanhost: " + empty +
                       ": holds no LV2 bundle\n" + "scanhost: " + manifest + ": not a folder\n");
  // A reader of the lines sees the missing path too, first.
  const auto lines = output_lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0], json::parse(R"({"bundle":")" + dir + R"(/missing","ending":"not-found",)" +
                                  R"("cached":false,"exit_status":null,"signal":null,)" +
                                  R"("seconds":0.0,"report":null,"problems":[],"stderr":""})"));
  EXPECT_EQ(lines[1].at("ending"), "report");
}

// A missing path is a failure of its own in the summary and the exit
// status, given alone or beside a good bundle, in either output format.
TEST(StandinRunPaths, CountsAMissingPathAsAFailure) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  bundle_make(dir + "/report.lv2");
  struct Case {
    std::vector<std::string> args;
    std::size_t lines;
    std::string summary;
  } cases[] = {
      // alone
      {{dir + "/gone.lv2"},
       1,
       "scanhost: 1 bundle in #.# s: 0 reports (0 in error form), 0 plug-ins\n"
       "scanhost: failed: 1 not-found\n"
       "scanhost:   " + dir + "/gone.lv2: not-found: does not exist\n"},
      // given again and spelt other ways: one line, one failure
      {{dir + "/gone.lv2", dir + "/./gone.lv2", dir + "//gone.lv2/", dir + "/gone.lv2"},
       1,
       "scanhost: 1 bundle in #.# s: 0 reports (0 in error form), 0 plug-ins\n"
       "scanhost: failed: 1 not-found\n"
       "scanhost:   " + dir + "/gone.lv2: not-found: does not exist\n"},
      // beside a bundle that gives its report
      {{dir + "/gone.lv2", dir + "/report.lv2"},
       2,
       "scanhost: 2 bundles in #.# s: 1 report (0 in error form), 1 plug-in\n"
       "scanhost: failed: 1 not-found\n"
       "scanhost:   " + dir + "/gone.lv2: not-found: does not exist\n"
       "scanhost: slowest: #.# s " + dir + "/report.lv2\n"},
      // the text listing has its plug-in row only
      {{"--format=text", dir + "/gone.lv2", dir + "/report.lv2"},
       1,
       "scanhost: 2 bundles in #.# s: 1 report (0 in error form), 1 plug-in\n"
       "scanhost: failed: 1 not-found\n"
       "scanhost:   " + dir + "/gone.lv2: not-found: does not exist\n"
       "scanhost: slowest: #.# s " + dir + "/report.lv2\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = scanhost(c.args);
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), std::ptrdiff_t(c.lines)) << r.out;
    const std::string err = std::regex_replace(r.err, std::regex("[0-9]+\\.[0-9]+ s"), "#.# s");
    EXPECT_EQ(err, "scanhost: " + dir + "/gone.lv2: does not exist\n" + c.summary);
  }
}

TEST(StandinRunPaths, UsageErrorsAndAMissingScanner) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const TempDir dir_folder;
  const std::string not_executable = dir_folder.file("scanner");
  file_write(not_executable, "#!/bin/sh\n", false);
  const Case cases[] = {
      {{SCANHOST_PATH, "--frobnicate"},
       2,
       "scanhost: unrecognized option '--frobnicate'\n"
       "scanhost: try 'scanhost --help' for more information\n"},
      {{SCANHOST_PATH, "-j", "0"},
       2,
       "scanhost: invalid number of jobs '0' (allowed: 1 to 1024)\n"
       "scanhost: try 'scanhost --help' for more information\n"},
      {{SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", "/nonexistent/scanner", "/tmp"},
       1,
       "scanhost: scanner not found: /nonexistent/scanner\n"},
      {{SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", not_executable, "/tmp"},
       1,
       "scanhost: scanner cannot be run: " + not_executable + ": Permission denied\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProcessResult r = process_run(c.args);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  const ProcessResult help = process_run({SCANHOST_PATH, "--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage: scanhost [OPTION]... [PATH]...\n"));
}

// The usual cause of "my update does nothing": a copy of a bundle elsewhere.
// The copy a host passes over, the later in lilv's order (here the order
// given), carries the problem and names the one loaded, in either format
// and whichever scan ends first; the run ends with status 1. One scan at a
// time goes largest first: a larger passed-over copy is out first, and
// then only the JSON line, written already, goes without it.
TEST(StandinRunPaths, NamesAPluginThatTwoBundlesDeclare) {
  for (const bool passed_over_first : {false, true}) {
    const TempDir home_folder, system_folder;
    const std::string home = home_folder.path().string() + "/report.lv2";
    const std::string system = system_folder.path().string() + "/report.lv2";
    bundle_make(home);
    bundle_make(system);
    if (passed_over_first) system_folder.write("report.lv2/more.ttl", std::string(4096, '#'));
    const std::string problem = "duplicate plug-in urn:standin:report: in " + home + " and in " +
                                system + "; a host loads the one in " + home;
    for (const char* format : {"--format=jsonl", "--format=text"}) {
      SCOPED_TRACE(std::string(format) + (passed_over_first ? ", passed-over copy first" : ""));
      const ProcessResult r = scanhost({"-j", "1", format, home, system});
      EXPECT_EQ(r.exit_status, 1) << r.err;
      EXPECT_THAT(r.err, HasSubstr("scanhost: problems: 1 line from " + system + "\n" +
                                   "scanhost:   " + problem + "\n"));
      EXPECT_THAT(r.err, HasSubstr("scanhost: " + problem + "\n"));
      if (std::string(format) == "--format=text") {
        EXPECT_THAT(r.err, HasSubstr("scanhost: " + system + ": " + problem + "\n"));
        EXPECT_EQ(r.out, "urn:standin:report\tStand-in\t\t" + home +
                             "\nurn:standin:report\tStand-in\t\t" + system + "\n");
      } else {
        std::istringstream in(r.out);
        std::vector<json> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
        ASSERT_EQ(lines.size(), 2u) << r.out;
        EXPECT_EQ(lines[0].at("bundle"), passed_over_first ? system : home);
        for (const json& line : lines) {
          const bool told = line.at("bundle") == system && !passed_over_first;
          EXPECT_EQ(line.at("problems"), told ? json::array({problem}) : json::array());
        }
      }
    }
  }
}

}  // namespace
