#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/c_compiler.h"
#include "tests/support/temp_dir.h"
#include "tests/hostaudit/x_server.h"
#include "tests/support/silent_listener.h"

namespace {

const std::vector<std::string> kXlibNames = {
    "XOpenDisplay",   "XDefaultScreen", "XRootWindow",  "XCreateSimpleWindow", "XSelectInput",
    "XCreateGC",      "XMapWindow",     "XNextEvent",   "XDrawString",         "XFreeGC",
    "XDestroyWindow", "XCloseDisplay",  "XBlackPixel",  "XWhitePixel",         "XGContextFromGC",
    "XQueryFont",     "XTextWidth",     "XFreeFontInfo",
    "XStoreName",     "XInternAtom",    "XChangeProperty", "XSetWMProtocols"};

// A display name that no server answers: the "unix" host keeps Xlib off TCP.
const char kNoServer[] = "unix:59999";

// Builds a stand-in libX11.so.6 in `dir` that defines every entry point except
// the `missing` ones; its XOpenDisplay finds no display.
void fake_libx11_build(const TempDir& dir, const std::set<std::string>& missing) {
  std::string source;
  for (const std::string& name : kXlibNames) {
    if (missing.count(name) != 0) continue;
    source += name == "XOpenDisplay" ? "void* XOpenDisplay(const char* n) { (void)n; return 0; }\n"
                                     : "void " + name + "(void) {}\n";
  }
  file_write(dir.file("fake.c"), source);
  c_compile({"-shared", "-fPIC", "-o", dir.file("libX11.so.6"), dir.file("fake.c")});
}

TEST(X11Message, ReportsAnUnusableLibraryAndReturnsOne) {
  struct Case {
    const char* what;
    std::set<std::string> missing;
    std::string expected_err;
  };
  const Case cases[] = {
      // No entry point at all: the first name is the one reported.
      {"empty library", std::set<std::string>(kXlibNames.begin(), kXlibNames.end()),
       "Could not find symbol XOpenDisplay\n"},
      // Two gaps: only the first in lookup order is reported.
      {"two missing", {"XBlackPixel", "XDrawString"}, "Could not find symbol XDrawString\n"},
      // The last of the first fourteen names is looked up too.
      {"last of the first window's missing",
       {"XWhitePixel"},
       "Could not find symbol XWhitePixel\n"},
      // The names for measuring text come after them, in the same way.
      {"measuring missing", {"XTextWidth", "XFreeFontInfo"}, "Could not find symbol XTextWidth\n"},
      {"last of measuring missing", {"XFreeFontInfo"}, "Could not find symbol XFreeFontInfo\n"},
      // The names for the title and the close button come last.
      {"title missing", {"XStoreName", "XSetWMProtocols"}, "Could not find symbol XStoreName\n"},
      {"last missing", {"XSetWMProtocols"}, "Could not find symbol XSetWMProtocols\n"},
      // An old gap still wins over a new one.
      {"old and new missing", {"XQueryFont", "XNextEvent"}, "Could not find symbol XNextEvent\n"},
      // Everything found, but no display opens: silent.
      {"no display", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fake_libx11_build(dir, c.missing);
    ProcessResult result = run_checked({X11_MESSAGE_DRIVER, "hello"},
                                       {{"LD_LIBRARY_PATH", dir.path()}, {"DISPLAY", kNoServer}});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, c.expected_err);
    EXPECT_EQ(result.out, "");
  }
}

TEST(X11Message, ReportsTheLoaderErrorWhenLibX11DoesNotLoad) {
  TempDir dir;
  file_write(dir.file("libX11.so.6"), "not a shared library\n");
  // The loader's own words for this file, as this process gets them.
  ASSERT_EQ(dlopen(dir.file("libX11.so.6").c_str(), RTLD_LAZY), nullptr);
  const std::string loader_error = dlerror();
  ProcessResult result = run_checked({X11_MESSAGE_DRIVER, "hello"},
                                     {{"LD_LIBRARY_PATH", dir.path()}, {"DISPLAY", kNoServer}});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "Failed to load libX11.so: " + loader_error + "\n");
}

TEST(X11Message, ReturnsOneSilentlyWithoutAServer) {
  ProcessResult result = run_checked({X11_MESSAGE_DRIVER, "hello"}, {{"DISPLAY", kNoServer}});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "");
}

// A server that accepts and never answers: after 5 s the window ends as it
// does without a server, silently with 1.
TEST(X11Message, AServerThatNeverAnswersEndsItAsNoServerDoes) {
  SilentListener server;
  ASSERT_GT(server.port(), 6000);
  const std::string display = "127.0.0.1:" + std::to_string(server.port() - 6000);
  ProcessResult result = run_checked({X11_MESSAGE_DRIVER, "hello"}, {{"DISPLAY", display}});
  EXPECT_TRUE(server.wait_connection(std::chrono::seconds(1)));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "");
}

TEST(X11Message, ShowsTheLinesUntilAKeyIsPressed) {
  XServer server;
  // CR LF leaves an empty line; a final LF an empty last line; line 31 is the
  // last one inside the window, line 32 lies below it.
  std::string text = "first line\r\nsecond line\n\nfourth line, after an empty one";
  std::vector<std::string> lines = {"first line", "", "second line", "",
                                    "fourth line, after an empty one"};
  for (int i = 5; i < 33; ++i) {
    text += "\nline " + std::to_string(i + 1);
    lines.push_back("line " + std::to_string(i + 1));
  }
  text += "\n";
  lines.push_back("");
  const std::vector<unsigned long> expected = server.reference_render(lines);
  // The reference is not blank and shows line 31 at its bottom.
  ASSERT_NE(expected, server.reference_render({}));
  ASSERT_NE(expected,
            server.reference_render(std::vector<std::string>(lines.begin(), lines.begin() + 30)));

  ChildProcess child({X11_MESSAGE_DRIVER, text}, {{"DISPLAY", server.name()}});
  Window window = server.window_wait(20);
  ASSERT_NE(window, 0u) << "no 640x480 window appeared";
  XWindowAttributes attributes;
  XGetWindowAttributes(server.display(), window, &attributes);
  EXPECT_EQ(attributes.x, 10);
  EXPECT_EQ(attributes.y, 10);
  EXPECT_EQ(attributes.border_width, 1);
  ASSERT_EQ(server.window_settle(window, expected, 20), 0) << "pixels differ";

  // Covering and uncovering the window makes it draw every line again.
  XSetWindowAttributes cover_attributes;
  cover_attributes.override_redirect = True;
  cover_attributes.background_pixel = BlackPixel(server.display(), 0);
  Window cover = XCreateWindow(server.display(), DefaultRootWindow(server.display()), 0, 0, 700,
                               520, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWBackPixel, &cover_attributes);
  XMapRaised(server.display(), cover);
  XSync(server.display(), False);
  XDestroyWindow(server.display(), cover);
  XSync(server.display(), False);
  EXPECT_EQ(server.window_settle(window, expected, 20), 0) << "not redrawn after exposure";

  // A click in the window changes nothing.
  ASSERT_TRUE(server.xdotool({"mousemove", "--sync", "300", "200", "click", "1"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(child.running()) << "a click closed the window";
  EXPECT_EQ(server.window_settle(window, expected, 5), 0);

  // A key press with the pointer over the window closes it.
  ASSERT_TRUE(server.xdotool({"key", "space"}));
  ProcessResult status = child.wait(std::chrono::seconds(20));
  ASSERT_TRUE(status.finished) << "a key press did not close the window";
  ASSERT_GE(status.exit_status, 0) << "ended by signal " << status.signal;
  EXPECT_EQ(status.exit_status, 0);
  EXPECT_TRUE(server.top_windows().empty() || server.window_wait(0) == 0);
  EXPECT_EQ(child.err(), "");
}

// Lines wider than the text area go on in the next row from the last blank
// that fits, or from the last character that fits when no blank does;
// nothing is drawn in the right margin, and lines that fit are drawn as they
// always were.
TEST(X11Message, LongLinesWrapAtTheLastBlankOrCharacterThatFits) {
  XServer server;
  ASSERT_TRUE(server.default_font_six_pixels());
  std::string digits;
  while (digits.size() < 250) digits += "0123456789";
  digits.resize(250);
  const std::string install =
      "  sudo apt install libasound2 libavahi-client3 libbluetooth3 libdbus-1-3 libudev1 "
      "libv4l-0 libx11-6 libxcomposite1 libxext6 libxrandr2 ";
  ASSERT_GT(install.size(), 100u);
  const std::string welcome =
      "All the required software or system features are not installed, and thus the software "
      "cannot run properly.";
  const std::vector<std::string> lines = {"a short line",        digits, "", install, welcome,
                                          std::string(100, 'x'), "last"};
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  text.pop_back();
  const std::vector<std::string> rows = {"a short line",
                                         digits.substr(0, 100),
                                         digits.substr(100, 100),
                                         digits.substr(200),
                                         "",
                                         "  sudo apt install libasound2 libavahi-client3 "
                                         "libbluetooth3 libdbus-1-3 libudev1 libv4l-0 libx11-6",
                                         "libxcomposite1 libxext6 libxrandr2 ",
                                         "All the required software or system features are not "
                                         "installed, and thus the software cannot run",
                                         "properly.",
                                         std::string(100, 'x'),
                                         "last"};
  EXPECT_EQ(XServer::rows_of(lines), rows);
  const std::vector<unsigned long> expected = server.reference_render(rows);
  // The cut lines of old would show something else; the margin stays white.
  ASSERT_NE(expected, server.reference_render(lines));
  const unsigned long white = WhitePixel(server.display(), 0);
  for (int y = 0; y < 480; ++y)
    for (int x = 620; x < 640; ++x) ASSERT_EQ(expected[y * 640 + x], white) << x << "," << y;

  ChildProcess child({X11_MESSAGE_DRIVER, text}, {{"DISPLAY", server.name()}});
  Window window = server.window_wait(20);
  ASSERT_NE(window, 0u) << "no 640x480 window appeared";
  EXPECT_EQ(server.window_settle(window, expected, 20), 0) << "pixels differ";
  ASSERT_TRUE(server.xdotool({"mousemove", "--sync", "300", "200", "key", "space"}));
  ProcessResult status = child.wait(std::chrono::seconds(20));
  ASSERT_TRUE(status.finished) << "a key press did not close the window";
  EXPECT_EQ(status.exit_status, 0);
  EXPECT_EQ(child.err(), "");
}

// The window carries the application's name as its title, in both the old
// and the UTF-8 property, and takes part in the close-button protocol: the
// close request ends it as a key press does; other protocol messages do not.
TEST(X11Message, TitledAndClosedByTheCloseButton) {
  XServer server;
  const std::string title = "Z\xC3\xBCrich \"tessel\"";
  ChildProcess child({X11_MESSAGE_DRIVER, "hello", title}, {{"DISPLAY", server.name()}});
  Window window = server.window_wait(20);
  ASSERT_NE(window, 0u) << "no 640x480 window appeared";
  EXPECT_EQ(server.window_property(window, "WM_NAME"), title);
  EXPECT_EQ(server.window_property(window, "_NET_WM_NAME"), title);
  EXPECT_EQ(server.window_property(window, "WM_PROTOCOLS"), "WM_DELETE_WINDOW");

  // A protocol message that is not the close request changes nothing.
  XEvent focus{};
  focus.xclient.type = ClientMessage;
  focus.xclient.window = window;
  focus.xclient.message_type = XInternAtom(server.display(), "WM_PROTOCOLS", False);
  focus.xclient.format = 32;
  focus.xclient.data.l[0] = static_cast<long>(XInternAtom(server.display(), "WM_TAKE_FOCUS", False));
  XSendEvent(server.display(), window, False, NoEventMask, &focus);
  XSync(server.display(), False);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(child.running()) << "another protocol message closed the window";

  server.close_request(window);
  ProcessResult status = child.wait(std::chrono::seconds(20));
  ASSERT_TRUE(status.finished) << "the close request did not close the window";
  EXPECT_EQ(status.exit_status, 0);
  EXPECT_EQ(child.err(), "");
}

}  // namespace
