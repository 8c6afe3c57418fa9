// scanhost runs under attack on its report port: only the report of the
// scanner's own connection counts, and every report arrives.
#include <chrono>
#include <iostream>
#include <memory>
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

// Another process that knows a scan's token and request number connects and
// sends first; only the report of the scanner's own connection counts.
TEST(StandinRunForgery, AcceptsAReportOnlyFromTheScannerItStarted) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  bundle_make(dir + "/stolen-token.lv2");
  const ProcessResult r = scanhost({"--kill-after", "20", dir});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const auto lines = output_lines(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(lines[0].at("ending"), "report");
  EXPECT_EQ(lines[0].at("exit_status"), 0);
  EXPECT_EQ(lines[0].at("report").at("Plugins"),
            json::parse(R"([{"uri":"urn:standin:stolen-token","name":"Stand-in"}])"));
  EXPECT_EQ(lines[0].at("stderr"), "");
}

// Short versions of the attacks of bench/scanhost_attacks.sh, all at once,
// while scanners that others can read the tokens of take 1.5 s each: every
// report arrives and no forged one is taken.
TEST(StandinRunForgery, DeliversEveryReportUnderAttack) {
  for (const char* mode : {"--scanner-mode=exec", "--scanner-mode=server"}) {
    SCOPED_TRACE(mode);
    const bool served = std::string(mode) == "--scanner-mode=server";
    const TempDir dir_folder;
    const std::string dir = dir_folder.path().string();
    const int bundles = 4;
    for (int i = 0; i < bundles; ++i)
      bundle_make(dir + "/slow-report." + std::to_string(i) + ".lv2");
    ChildProcess host({SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", STANDIN_PATH, mode,
                       "--no-cache", "-q", "-j", "2", "--kill-after", "20", dir},
                      {{"BUNDLESCOUT_SPECS", ""}});
    const std::string pid = std::to_string(host.pid());
    const std::vector<std::vector<std::string>> attacks = {
        {"idle", "6", "200"},  {"forged", "6", "90"}, {"big-frame", "6"},
        {"frames", "6", "20"}, {"ping-flood", "2"},   {"binary", "6", "20"},
    };
    std::vector<std::unique_ptr<ChildProcess>> attackers;
    for (const auto& attack : attacks) {
      std::vector<std::string> argv = {ATTACKER_PATH, attack[0], pid};
      argv.insert(argv.end(), attack.begin() + 1, attack.end());
      attackers.push_back(std::make_unique<ChildProcess>(argv));
    }
    const ProcessResult r = host.wait(std::chrono::seconds(30));
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const auto lines = output_lines(r.out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(bundles)) << r.out;
    for (const auto& line : lines) {
      EXPECT_EQ(line.at("ending"), "report") << line.dump();
      const std::string bundle = line.at("bundle");
      const std::string name = bundle.substr(bundle.rfind('/') + 1);
      EXPECT_EQ(line.at("report").at("Plugins").at(0).at("uri"),
                "urn:standin:" + name.substr(0, name.size() - 4));
    }
    for (std::size_t i = 0; i < attackers.size(); ++i) {
      const ProcessResult a = attackers[i]->wait(std::chrono::seconds(10));
      EXPECT_EQ(a.exit_status, 0) << attacks[i][0] << ": " << a.err;
      // Forgers that read real tokens from the scanners' command lines; a
      // served scanner has none to read.
      if (attacks[i][0] == "forged" && !served) {
        EXPECT_THAT(a.out, ::testing::Not(HasSubstr("stolen tokens 0")));
      }
      if (attacks[i][0] == "forged" && served) {
        EXPECT_THAT(a.out, HasSubstr("stolen tokens 0"));
      }
      std::cout << a.out;
    }
  }
}

}  // namespace
