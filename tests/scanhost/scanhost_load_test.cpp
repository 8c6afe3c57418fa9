// scanhost under load: eight runs at once, whose scanners exit the moment
// their reports are written. Its tests run alone: they load the machine on
// purpose, which would upset the timing of tests beside them.
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/scanhost/bundle_make.h"
#include "tests/scanhost/sanitized_limit.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_lines.h"

using nlohmann::json;

namespace {

// Eight runs at once over small bundles at -j 64, a third of whose
// scanners leave a report of a megabyte in the system's buffers and exit at
// once: a loaded host reads it well after the exit, and still counts it.
// bench/scanhost_loaded.sh runs a thousand real scans per run, and more rounds.
TEST(ScanhostLoad, KeepsEveryReportOfEightLoadedRunsAtOnce) {
  constexpr int kBundles = 96, kRuns = 8;
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  for (int i = 0; i < kBundles; ++i) {
    bundle_make(dir + "/" + (i % 3 == 0 ? "sudden." : "report.") + std::to_string(i) + ".lv2");
  }
  for (const char* mode : {"--scanner-mode=exec", "--scanner-mode=server"}) {
    SCOPED_TRACE(mode);
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (int run = 0; run < kRuns; ++run) {
      runs.push_back(std::make_unique<ChildProcess>(
          std::vector<std::string>{SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner",
                                   STANDIN_PATH, mode, "--no-cache", "-q", "-j", "64", dir},
          EnvChanges{{"BUNDLESCOUT_SPECS", ""}}));
    }
    for (auto& run : runs) {
      const ProcessResult r = run->wait(std::chrono::seconds(120));
      EXPECT_EQ(r.exit_status, 0) << r.err;
      const auto lines = output_lines(r.out);
      EXPECT_EQ(lines.size(), static_cast<std::size_t>(kBundles));
      std::map<std::string, int> endings;
      for (const auto& line : lines)
        ++endings[line.at("ending").get<std::string>() + " " + line.at("exit_status").dump()];
      EXPECT_EQ(endings, (std::map<std::string, int>{{"report 0", kBundles}}));
    }
  }
}

}  // namespace
