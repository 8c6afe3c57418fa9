// --help and --version of the real bundlescout and hostaudit: answered only as
// the whole first argument, without a display, a connection or an audit.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/ws_test_host.h"

namespace {

using namespace std::chrono_literals;

bool starts_with(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A display that is not there: the answer must not wait for or need one.
const EnvChanges kNoDisplay = {{"DISPLAY", ":65003"}, {"BUNDLESCOUT_SPECS", std::nullopt}};

TEST(ProgramInfo, HelpAndVersionAnswerAloneAsTheFirstArgument) {
  // A host on the port the scanner would report to, were "--help" a bundle.
  WsTestHost host;
  const std::string port = std::to_string(host.port());
  struct Case {
    std::vector<std::string> argv;
    std::string head;  // what standard output starts with
    std::string tail;  // and ends with
  } cases[] = {
      {{BUNDLESCOUT_PATH, "--help", "7", port, "tok"},
       "Usage: bundlescout BUNDLE [REQUEST [PORT [TOKEN]]]\n",
       "See bundlescout(1).\n"},
      {{BUNDLESCOUT_PATH, "--version", "7", port}, "bundlescout " VELMOR_VERSION "\n", ""},
      {{HOSTAUDIT_PATH, "--help", "--json"},
       "Usage: hostaudit HOST-EXECUTABLE [--no-gui]\n       hostaudit HOST-EXECUTABLE --json\n",
       "See hostaudit(1).\n"},
      {{HOSTAUDIT_PATH, "--version", "--no-gui"}, "hostaudit " VELMOR_VERSION "\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
    const auto result = process_run(c.argv, kNoDisplay, 10s);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(starts_with(result.out, c.head)) << result.out;
    EXPECT_TRUE(ends_with(result.out, c.tail)) << result.out;
    if (c.tail.empty()) {
      EXPECT_EQ(result.out, c.head);
    }
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(host.connections_opened(), 0);
}

// An answer that standard output cannot take is no success.
TEST(ProgramInfo, AnAnswerThatCannotBeWrittenFails) {
  const std::vector<std::string> programs = {BUNDLESCOUT_PATH, HOSTAUDIT_PATH};
  for (const auto& program : programs) {
    for (const char* option : {"--help", "--version"}) {
      SCOPED_TRACE(program + " " + option);
      const auto result =
          process_run({"sh", "-c", "exec \"$0\" \"$1\" >/dev/full", program, option}, kNoDisplay);
      EXPECT_EQ(result.exit_status, 1);
      const std::string name = program.substr(program.rfind('/') + 1);
      EXPECT_EQ(result.err, name + ": write error: No space left on device\n");
    }
  }
}

// Any other spelling, or the option after the first argument, is a bundle
// path or an executable as ever.
TEST(ProgramInfo, OtherSpellingsAreABundleOrAnExecutable) {
  for (const std::string argument : {"-h", "--HELP", "--help=1", "--version ", "-V"}) {
    SCOPED_TRACE(argument);
    WsTestHost host;
    const auto scan =
        process_run({BUNDLESCOUT_PATH, argument, "4", std::to_string(host.port())}, kNoDisplay);
    EXPECT_EQ(scan.exit_status, 0);
    EXPECT_EQ(scan.out, "");
    EXPECT_EQ(scan.err, "Invalid bundle path: " + argument + "\n");
    const auto message = host.wait_message(2s);
    ASSERT_TRUE(message);
    const auto report = nlohmann::json::parse(message->payload);
    EXPECT_EQ(report["Bundle"], argument);
    EXPECT_EQ(report["Error"], "Bundle not found");

    const auto audit = process_run({HOSTAUDIT_PATH, argument, "--json"}, kNoDisplay);
    EXPECT_EQ(audit.exit_status, 2);
    EXPECT_EQ(nlohmann::json::parse(audit.out)["executable"]["path"], argument);
  }
  const auto audit = process_run({HOSTAUDIT_PATH, "/bin/sh", "--help", "--json"}, kNoDisplay);
  EXPECT_NE(audit.exit_status, 2);
  EXPECT_EQ(nlohmann::json::parse(audit.out)["executable"]["path"], "/bin/sh");
}

}  // namespace
