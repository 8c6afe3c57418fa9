// The hidden window on a private Xvfb, inspected with xwininfo and xprop while
// the real bundlescout runs; and runs where libX11 is there but unusable.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/bundlescout/test_bundle.h"
#include "tests/support/c_compiler.h"
#include "tests/support/child_process.h"
#include "tests/support/silent_listener.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ws_test_host.h"
#include "tests/support/xvfb.h"

namespace {

using namespace std::chrono_literals;

std::string x_tool_run(const std::vector<std::string>& argv, const std::string& display) {
  const auto result = process_run(argv, {{"DISPLAY", display}}, 10s);
  EXPECT_EQ(result.exit_status, 0) << argv[0] << ": " << result.err;
  return result.out;
}

// Ids of the root's children that are 1x1 at 0,0; xwininfo lists each child
// as "     0x200001 (has no name): ()  1x1+0+0  +0+0".
std::vector<std::string> one_pixel_windows(const std::string& display) {
  const std::string tree = x_tool_run({XWININFO_PATH, "-root", "-children"}, display);
  std::vector<std::string> ids;
  std::istringstream lines(tree);
  for (std::string text; std::getline(lines, text);) {
    std::istringstream words(text);
    std::string id;
    words >> id;
    if (id.rfind("0x", 0) == 0 && text.find("  1x1+0+0  ") != std::string::npos) {
      ids.push_back(id);
    }
  }
  return ids;
}

class HiddenWindowOnX : public ::testing::Test {
 protected:
  TempDir folder_;
  std::string bundle_ = test_bundle_write(folder_.path().string(), "one", 1, 0);
};

// A scanner that waits on an unanswered handshake keeps its window long enough
// to look at it.
TEST_F(HiddenWindowOnX, OneHiddenWindowWithHintsWhileTheScannerRuns) {
  Xvfb x;
  // Some client has to create the hints atom first; a bare server lacks it.
  const auto created = process_run(
      {XPROP_PATH, "-root", "-f", "_MOTIF_WM_HINTS", "32c", "-set", "_MOTIF_WM_HINTS", "0"},
      {{"DISPLAY", x.display()}}, 10s);
  ASSERT_EQ(created.exit_status, 0) << created.err;
  ASSERT_TRUE(one_pixel_windows(x.display()).empty());

  SilentListener silent;
  ChildProcess scanner({BUNDLESCOUT_PATH, bundle_, "1", std::to_string(silent.port())},
                       {{"DISPLAY", x.display()}, {"BUNDLESCOUT_SPECS", std::nullopt}});
  std::vector<std::string> ids;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (ids.empty() && scanner.running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
    ids = one_pixel_windows(x.display());
  }
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_TRUE(scanner.running());

  const std::string info = x_tool_run({XWININFO_PATH, "-id", ids[0]}, x.display());
  EXPECT_NE(info.find("Absolute upper-left X:  0\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Absolute upper-left Y:  0\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Width: 1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Border width: 0\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Map State: IsViewable\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Override Redirect State: yes\n"), std::string::npos) << info;

  // The window is visible after the first map; the property comes with the
  // second, a moment later. Allow for a slow machine.
  const std::string expected = "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0, 0x0, 0x0\n";
  std::string hints;
  const auto hints_until = std::chrono::steady_clock::now() + 10s;
  do {
    hints = x_tool_run({XPROP_PATH, "-id", ids[0], "_MOTIF_WM_HINTS"}, x.display());
  } while (hints != expected && scanner.running() &&
           std::chrono::steady_clock::now() < hints_until);
  EXPECT_EQ(hints, expected);
}

// On a server where no client created the hints atom, the window goes
// without the property and the run ends as usual.
TEST_F(HiddenWindowOnX, FreshServerWithoutTheHintsAtom) {
  Xvfb x;
  WsTestHost host;
  const auto result = process_run({BUNDLESCOUT_PATH, bundle_, "1", std::to_string(host.port())},
                                  {{"DISPLAY", x.display()}, {"BUNDLESCOUT_SPECS", std::nullopt}});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  ASSERT_TRUE(host.wait_message(2s));
}

// The window comes before the command line is looked at; a rejected command
// line with a display still ends at once and silently.
TEST_F(HiddenWindowOnX, RejectedCommandLineWithADisplayEndsSilently) {
  Xvfb x;
  const auto result = process_run({BUNDLESCOUT_PATH, ""}, {{"DISPLAY", x.display()}});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

// A libX11.so.6 that is not a library, or one without the Xlib entry points,
// found first on LD_LIBRARY_PATH: the scanner makes no window, says nothing
// and still delivers its report.
TEST_F(HiddenWindowOnX, UnusableLibX11MeansNoWindow) {
  struct Case {
    const char* what;
    const char* source;  // C source of the stand-in, or nullptr for a text file
  } cases[] = {
      {"a file that is not a library", nullptr},
      {"a library without the Xlib entry points", "int velmor_stand_in(void) { return 0; }\n"},
  };
  Xvfb x;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir lib;
    if (c.source == nullptr) {
      lib.write("libX11.so.6", "not a library\n");
    } else {
      lib.write("stand_in.c", c.source);
      c_compile({"-shared", "-fPIC", "-Wl,-soname,libX11.so.6", "-o", lib.file("libX11.so.6"),
                 lib.file("stand_in.c")});
    }
    const EnvChanges environment = {{"DISPLAY", x.display()},
                                    {"LD_LIBRARY_PATH", lib.path().string()},
                                    {"BUNDLESCOUT_SPECS", std::nullopt}};

    // Once it connects, the scanner is past the point where the window is made.
    SilentListener silent;
    ChildProcess waiting({BUNDLESCOUT_PATH, bundle_, "1", std::to_string(silent.port())},
                         environment);
    ASSERT_TRUE(silent.wait_connection(20s));
    EXPECT_TRUE(one_pixel_windows(x.display()).empty());
    EXPECT_TRUE(waiting.running());
    waiting.terminate();
    EXPECT_EQ(waiting.wait(10s).err, "");

    WsTestHost host;
    const auto result =
        process_run({BUNDLESCOUT_PATH, bundle_, "1", std::to_string(host.port())}, environment);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(host.wait_message(2s));
  }
}

}  // namespace
