#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

// How a child ends, as the result tells it.
TEST(ChildProcess, ResultTellsHowTheChildEnded) {
  const struct {
    const char* name;
    const char* script;
    std::chrono::milliseconds timeout;
    bool finished;
    int exit_status;
    int signal;
    const char* out;
    const char* err;
  } cases[] = {
      // Both streams kept apart, the status as given.
      {"exit status", "echo out; echo err >&2; exit 3", 20s, true, 3, 0, "out\n", "err\n"},
      // No exit status for a child ended by a signal, but the signal.
      {"signal", "echo before; kill -TERM $$", 20s, true, -1, SIGTERM, "before\n", ""},
      // Killed at the timeout; what it wrote until then is still there.
      {"timeout", "echo started; exec sleep 30", 300ms, false, -1, SIGKILL, "started\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult result = process_run({"/bin/sh", "-c", c.script}, {}, c.timeout);
    EXPECT_EQ(result.finished, c.finished);
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(result.signal, c.signal);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_LT(result.elapsed, 25s);
  }
}

TEST(ChildProcess, EnvironmentChangesSetAndRemove) {
  setenv("VELMOR_SUPPORT_KEPT", "kept", 1);
  setenv("VELMOR_SUPPORT_GONE", "gone", 1);
  setenv("VELMOR_SUPPORT_NEW", "old", 1);
  const ProcessResult result = process_run(
      {"/bin/sh", "-c",
       "echo \"$VELMOR_SUPPORT_KEPT|${VELMOR_SUPPORT_GONE-unset}|$VELMOR_SUPPORT_NEW\""},
      {{"VELMOR_SUPPORT_GONE", std::nullopt}, {"VELMOR_SUPPORT_NEW", "new=value"}});
  unsetenv("VELMOR_SUPPORT_KEPT");
  unsetenv("VELMOR_SUPPORT_GONE");
  unsetenv("VELMOR_SUPPORT_NEW");
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "kept|unset|new=value\n");
}

TEST(ChildProcess, StartsInTheGivenFolder) {
  const TempDir folder;
  ChildProcess child({"/bin/sh", "-c", "pwd -P"}, {}, folder.path().string());
  const ProcessResult result = child.wait(20s);
  EXPECT_EQ(result.out, std::filesystem::canonical(folder.path()).string() + "\n");
}

TEST(ChildProcess, WaitOutputSeesTheNeedleOrTheEnd) {
  ChildProcess writer({"/bin/sh", "-c", "echo one; echo ready; exec sleep 30"});
  EXPECT_TRUE(writer.wait_output("ready", 20s)) << writer.out();
  EXPECT_TRUE(writer.running());
  writer.terminate();
  const ProcessResult ended = writer.wait(20s);
  EXPECT_TRUE(ended.finished);
  EXPECT_EQ(ended.signal, SIGTERM);
  // Once ended, the result stays the same.
  const ProcessResult again = writer.wait(0ms);
  EXPECT_EQ(again.signal, SIGTERM);
  EXPECT_EQ(again.out, "one\nready\n");
  EXPECT_EQ(again.elapsed, ended.elapsed);

  // A child that ends without the needle gives false long before the time is up.
  ChildProcess quiet({"/bin/sh", "-c", "echo other"});
  EXPECT_FALSE(quiet.wait_output("ready", 600s));
  EXPECT_EQ(quiet.out(), "other\n");
}

TEST(ChildProcess, MissingProgramThrows) {
  EXPECT_THROW(ChildProcess({"/nonexistent/program"}), std::runtime_error);
}

}  // namespace
