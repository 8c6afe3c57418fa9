#pragma once
// The scanner's hidden X11 window, held for the whole run.

// The process-wide hidden X11 window: a 1x1 override-redirect window at the
// top-left corner, mapped before the command line is judged (a rejected one
// still gets it) and held for the whole run. libX11 is loaded at run time; without it, or without a
// reachable X server, the scanner runs without a window.
class HiddenWindow {
 public:
  // The first call creates the window and registers `display_close` for normal exit.
  static HiddenWindow& instance();

  // Closes the display connection, which releases the window on the server.
  void display_close();

 private:
  HiddenWindow() = default;
  // Loads libX11 and opens, creates and maps the window. Leaves the holder
  // without a display when the library, one of its entry points or the X
  // server is missing.
  void create();

  void* library_ = nullptr;
  void* display_ = nullptr;  // Display*
  // The window's graphics context, kept here so that Xlib's memory for it
  // stays reachable until exit (LeakSanitizer reports it lost otherwise).
  void* gc_ = nullptr;  // GC
};
