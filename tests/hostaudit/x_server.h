#pragma once
// A private X server for the tests of what hostaudit shows, and the runs of
// the programs those tests start.

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/xvfb.h"

// Runs the program to its end (at most 60 s) in the given environment; a
// program still running then fails the test.
ProcessResult run_checked(const std::vector<std::string>& argv, const EnvChanges& env);

// A private 800x600 Xvfb with a connection of the test's own for looking at
// what the program under test shows.
class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  const std::string& name() const { return xvfb_.display(); }  // the DISPLAY value
  Display* display() const { return display_; }

  // The first viewable 640x480 child of the root window, waiting up to `seconds`; 0 if none.
  Window window_wait(double seconds) const;
  // Top-level windows that exist right now.
  std::vector<Window> top_windows() const;
  // How a 640x480 window with a white background looks after the lines were
  // drawn with a default graphics context at x 20, baselines 20 + 15 i.
  std::vector<unsigned long> reference_render(const std::vector<std::string>& lines) const;
  // Whether the server's default font, which a default graphics context draws
  // with, has every glyph 6 pixels wide: then 100 characters fit between the
  // window's 20-pixel margins.
  bool default_font_six_pixels() const;
  // The rows of such a window: each line longer than 100 bytes cut at its
  // last blank within 101 bytes (the blanks there left out), or at 100
  // bytes when no word comes before such a blank.
  static std::vector<std::string> rows_of(const std::vector<std::string>& lines);
  // A property of the window as text: bytes for format 8, atom names joined
  // by blanks for format 32; "(none)" when it is not set.
  std::string window_property(Window window, const char* name) const;
  // Sends the window what a window manager's close button sends: the
  // WM_DELETE_WINDOW message of the WM_PROTOCOLS protocol.
  void close_request(Window window) const;
  std::vector<unsigned long> window_pixels(Window window) const;
  // Waits up to `seconds` until the window shows `expected`; the number of differing pixels.
  long window_settle(Window window, const std::vector<unsigned long>& expected,
                     double seconds) const;
  // Runs xdotool with the arguments against this server; true on status 0.
  bool xdotool(const std::vector<std::string>& arguments) const;

 private:
  Xvfb xvfb_;
  Display* display_ = nullptr;
};
