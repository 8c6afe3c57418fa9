#include "hostaudit/windows/x11_message.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "hostaudit/windows/line_wrap.h"

namespace {

// Entry points of libX11, typed from Xlib's own prototypes. libX11 is loaded
// at run time so that the audit still starts (and reports) where it is missing.
struct XlibCalls {
  decltype(&XOpenDisplay) open_display;
  decltype(&XDefaultScreen) default_screen;
  decltype(&XRootWindow) root_window;
  decltype(&XCreateSimpleWindow) create_simple_window;
  decltype(&XSelectInput) select_input;
  decltype(&XCreateGC) create_gc;
  decltype(&XMapWindow) map_window;
  decltype(&XNextEvent) next_event;
  decltype(&XDrawString) draw_string;
  decltype(&XFreeGC) free_gc;
  decltype(&XDestroyWindow) destroy_window;
  decltype(&XCloseDisplay) close_display;
  decltype(&XBlackPixel) black_pixel;
  decltype(&XWhitePixel) white_pixel;
  decltype(&XGContextFromGC) gcontext_from_gc;
  decltype(&XQueryFont) query_font;
  decltype(&XTextWidth) text_width;
  decltype(&XFreeFontInfo) free_font_info;
  decltype(&XStoreName) store_name;
  decltype(&XInternAtom) intern_atom;
  decltype(&XChangeProperty) change_property;
  decltype(&XSetWMProtocols) set_wm_protocols;
};

template <typename Function>
bool symbol_resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (function != nullptr) return true;
  std::fprintf(stderr, "Could not find symbol %s\n", name);
  return false;
}

// Looks the names up in a fixed order and stops at the first missing one. The
// names for measuring text come after the fourteen of the first window, those
// for the title and the close button last.
bool calls_resolve(void* library, XlibCalls& x) {
  return symbol_resolve(library, "XOpenDisplay", x.open_display) &&
         symbol_resolve(library, "XDefaultScreen", x.default_screen) &&
         symbol_resolve(library, "XRootWindow", x.root_window) &&
         symbol_resolve(library, "XCreateSimpleWindow", x.create_simple_window) &&
         symbol_resolve(library, "XSelectInput", x.select_input) &&
         symbol_resolve(library, "XCreateGC", x.create_gc) &&
         symbol_resolve(library, "XMapWindow", x.map_window) &&
         symbol_resolve(library, "XNextEvent", x.next_event) &&
         symbol_resolve(library, "XDrawString", x.draw_string) &&
         symbol_resolve(library, "XFreeGC", x.free_gc) &&
         symbol_resolve(library, "XDestroyWindow", x.destroy_window) &&
         symbol_resolve(library, "XCloseDisplay", x.close_display) &&
         symbol_resolve(library, "XBlackPixel", x.black_pixel) &&
         symbol_resolve(library, "XWhitePixel", x.white_pixel) &&
         symbol_resolve(library, "XGContextFromGC", x.gcontext_from_gc) &&
         symbol_resolve(library, "XQueryFont", x.query_font) &&
         symbol_resolve(library, "XTextWidth", x.text_width) &&
         symbol_resolve(library, "XFreeFontInfo", x.free_font_info) &&
         symbol_resolve(library, "XStoreName", x.store_name) &&
         symbol_resolve(library, "XInternAtom", x.intern_atom) &&
         symbol_resolve(library, "XChangeProperty", x.change_property) &&
         symbol_resolve(library, "XSetWMProtocols", x.set_wm_protocols);
}

// A server that accepts and never answers must not hold the audit: the
// connection and each round trip get this long, then the process ends as it
// does without a display (status 1, nothing more said). Xlib retries reads a
// signal interrupts, so only ending the process stops the wait.
constexpr unsigned kReplySeconds = 5;

void reply_overdue(int) {
  ::_exit(1);
}

void reply_bound() {
  struct sigaction action {};
  action.sa_handler = reply_overdue;
  ::sigaction(SIGALRM, &action, nullptr);
  ::alarm(kReplySeconds);
}

// Waiting for the user's key or click has no bound.
void reply_unbound() {
  ::alarm(0);
}

// Text starts 20 pixels from the left edge and keeps the same margin on the right.
constexpr int kLeft = 20;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kTextWidth = kWidth - 2 * kLeft;

// Draws the message a line per row, baselines 15 pixels apart. With the
// font the graphics context draws with, a line wider than the text area goes
// on in the next row from the last character that fits; without it (no font
// information), lines are drawn whole.
void message_draw(const XlibCalls& x, Display* display, Window window, GC gc, XFontStruct* font,
                  const std::string& message) {
  // Every CR and every LF ends a line, so "\r\n" leaves an empty line between.
  std::vector<std::string> lines;
  boost::split(lines, message, boost::is_any_of("\r\n"));
  const auto measure = [&](std::string_view text) {
    return x.text_width(font, text.data(), static_cast<int>(text.size()));
  };
  int row = 0;
  for (const std::string& line : lines) {
    const std::vector<std::string_view> pieces = font != nullptr
                                                     ? line_wrap(line, kTextWidth, measure)
                                                     : std::vector<std::string_view>{line};
    for (std::string_view piece : pieces) {
      // Rows a whole row below the bottom edge cannot show.
      if (15 * row > kHeight) return;
      if (!piece.empty())
        x.draw_string(display, window, gc, kLeft, 20 + 15 * row, piece.data(),
                      static_cast<int>(piece.size()));
      ++row;
    }
  }
}

// The title in both forms window managers read: WM_NAME, which is Latin-1 by
// convention but shown as bytes by most, and _NET_WM_NAME in UTF-8.
void title_set(const XlibCalls& x, Display* display, Window window, const char* title) {
  x.store_name(display, window, title);
  reply_bound();
  const Atom net_wm_name = x.intern_atom(display, "_NET_WM_NAME", False);
  reply_bound();
  const Atom utf8_string = x.intern_atom(display, "UTF8_STRING", False);
  x.change_property(display, window, net_wm_name, utf8_string, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title),
                    static_cast<int>(std::strlen(title)));
}

}  // namespace

int x11_message_show(const char* text, size_t length, const char* title) {
  void* library = dlopen("libX11.so.6", RTLD_LAZY);
  if (library == nullptr) {
    std::fprintf(stderr, "Failed to load libX11.so: %s\n", dlerror());
    return 1;
  }
  XlibCalls x{};
  if (!calls_resolve(library, x)) {
    dlclose(library);
    return 1;
  }
  reply_bound();
  Display* display = x.open_display(nullptr);
  reply_unbound();
  if (display == nullptr) {
    dlclose(library);
    return 1;
  }
  int screen = x.default_screen(display);
  Window root = x.root_window(display, screen);
  unsigned long black = x.black_pixel(display, screen);
  unsigned long white = x.white_pixel(display, screen);
  Window window = x.create_simple_window(display, root, 10, 10, kWidth, kHeight, 1, black, white);
  x.select_input(display, window, KeyPressMask | ExposureMask);
  GC gc = x.create_gc(display, window, 0, nullptr);
  reply_bound();
  XFontStruct* font = x.query_font(display, x.gcontext_from_gc(gc));
  title_set(x, display, window, title);
  // The close button asks, rather than the window manager killing the client.
  reply_bound();
  Atom delete_window = x.intern_atom(display, "WM_DELETE_WINDOW", False);
  reply_bound();  // it asks for the WM_PROTOCOLS atom
  x.set_wm_protocols(display, window, &delete_window, 1);
  reply_unbound();
  x.map_window(display, window);

  const std::string message(text, length);
  XEvent event;
  for (;;) {
    x.next_event(display, &event);
    if (event.type == KeyPress) break;
    if (event.type == ClientMessage && event.xclient.format == 32 &&
        static_cast<Atom>(event.xclient.data.l[0]) == delete_window)
      break;
    if (event.type == Expose) message_draw(x, display, window, gc, font, message);
  }

  if (font != nullptr) x.free_font_info(nullptr, font, 1);
  x.free_gc(display, gc);
  x.destroy_window(display, window);
  reply_bound();  // closing waits for the server to take the last requests
  x.close_display(display);
  reply_unbound();
  dlclose(library);
  return 0;
}
