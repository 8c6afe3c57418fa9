#include <gtest/gtest.h>

#include <cstdlib>

#include "bundlescout/hidden_window.h"

namespace {

// Without a library, its entry points or an X server the holder stays
// without a display, and closing it is harmless.
TEST(HiddenWindow, RunsWithoutAWindowWhenXIsUnavailable) {
  struct Case {
    const char* what;
    const char* library;
    const char* display;  // nullptr: DISPLAY unset
    bool library_loaded;
  } cases[] = {
      {"library missing", "libvelmor-no-such-library.so.6", ":0", false},
      {"library without the Xlib entry points", "libc.so.6", ":0", true},
      {"DISPLAY unset", "libX11.so.6", nullptr, true},
      {"DISPLAY names no server", "libX11.so.6", ":65001", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.display != nullptr) {
      setenv("DISPLAY", c.display, 1);
    } else {
      unsetenv("DISPLAY");
    }
    HiddenWindow holder;
    holder.create(c.library);
    EXPECT_EQ(holder.library != nullptr, c.library_loaded);
    EXPECT_EQ(holder.display, nullptr);
    EXPECT_EQ(holder.window, 0u);
    EXPECT_EQ(holder.gc, nullptr);
    holder.close();
  }
}

}  // namespace
