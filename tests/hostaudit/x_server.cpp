// gtest ahead of Xlib: Xlib's None macro would break gtest's own None.
#include <gtest/gtest.h>

#include "tests/hostaudit/x_server.h"

#include <X11/Xutil.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Takes ownership of the image and destroys it. Pixels come row by row, so (x, y) is at y * 640 +
// x; a null image gives an empty vector.
std::vector<unsigned long> image_pixels(XImage* image) {
  std::vector<unsigned long> pixels;
  if (image == nullptr) return pixels;
  pixels.reserve(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) pixels.push_back(XGetPixel(image, x, y));
  }
  XDestroyImage(image);
  return pixels;
}

}  // namespace

ProcessResult run_checked(const std::vector<std::string>& argv, const EnvChanges& env) {
  ProcessResult result = process_run(argv, env, std::chrono::seconds(60));
  EXPECT_TRUE(result.finished) << argv[0] << " did not end within 60 s";
  return result;
}

// No backing store: a covered window has to draw itself again.
XServer::XServer() : xvfb_("800x600x24", {"-bs"}) {
  display_ = XOpenDisplay(name().c_str());
  // A throw here skips the destructor body, but the already built xvfb_ is still destroyed.
  if (display_ == nullptr) throw std::runtime_error("cannot open " + name());
}

XServer::~XServer() {
  // The connection closes before the member xvfb_ is destroyed, since members go after this body.
  if (display_ != nullptr) XCloseDisplay(display_);
}

std::vector<Window> XServer::top_windows() const {
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count);
  // With no children the pointer stays null and the count 0, which makes an empty vector.
  std::vector<Window> result(children, children + count);
  if (children != nullptr) XFree(children);
  return result;
}

Window XServer::window_wait(double seconds) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The test comes after the body, so a wait of 0 seconds still looks once.
  do {
    for (Window window : top_windows()) {
      XWindowAttributes attributes;
      // Width and height leave out the border, so a window with a 1-pixel border still matches.
      if (XGetWindowAttributes(display_, window, &attributes) != 0 &&
          attributes.map_state == IsViewable && attributes.width == kWidth &&
          attributes.height == kHeight) {
        return window;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return 0;
}

std::vector<unsigned long> XServer::reference_render(const std::vector<std::string>& lines) const {
  Window root = DefaultRootWindow(display_);
  int screen = DefaultScreen(display_);
  Pixmap pixmap = XCreatePixmap(display_, root, kWidth, kHeight, DefaultDepth(display_, screen));
  GC gc = XCreateGC(display_, pixmap, 0, nullptr);
  XSetForeground(display_, gc, WhitePixel(display_, screen));
  // A new pixmap has undefined contents, so it is painted white first.
  XFillRectangle(display_, pixmap, gc, 0, 0, kWidth, kHeight);
  XFreeGC(display_, gc);
  // A fresh GC brings back the default foreground, pixel 0, in place of the white used for
  // filling.
  gc = XCreateGC(display_, pixmap, 0, nullptr);
  for (size_t i = 0; i < lines.size(); ++i) {
    // The y value is the baseline: row 31 (i = 30) sits at 470, inside the picture, and row 32 at
    // 485, below it.
    XDrawString(display_, pixmap, gc, 20, static_cast<int>(20 + 15 * i), lines[i].data(),
                static_cast<int>(lines[i].size()));
  }
  XFreeGC(display_, gc);
  auto pixels =
      image_pixels(XGetImage(display_, pixmap, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap));
  XFreePixmap(display_, pixmap);
  return pixels;
}

bool XServer::default_font_six_pixels() const {
  XFontStruct* font = XQueryFont(display_, XGContextFromGC(DefaultGC(display_, 0)));
  if (font == nullptr) return false;
  // Equal bounds of 6 mean every character is 6 pixels wide, so 100 of them span x = 20 to 620;
  // rows_of counts on that.
  const bool six = font->min_bounds.width == 6 && font->max_bounds.width == 6;
  XFreeFontInfo(nullptr, font, 1);
  return six;
}

// Computes the expected wrapping by byte count alone, which holds only for the six-pixel font.
std::vector<std::string> XServer::rows_of(const std::vector<std::string>& lines) {
  std::vector<std::string> rows;
  for (std::string line : lines) {
    const size_t before = rows.size();
    // A blank at index 100 may end the row because the 100 bytes before it still fit.
    while (line.size() > 100) {
      // The last blank among the first 101 bytes, with a word before it.
      size_t blank = line.rfind(' ', 100);
      while (blank != std::string::npos && blank > 0 && line[blank - 1] == ' ') --blank;
      // No blank, or only leading ones, forces a cut inside the word: 250 digits become rows of
      // 100, 100 and 50.
      if (blank == std::string::npos || blank == 0) {
        rows.push_back(line.substr(0, 100));
        line.erase(0, 100);
        continue;
      }
      rows.push_back(line.substr(0, blank));
      // Drops the blanks at the break; if nothing else follows, the search gives npos and the
      // whole line is erased.
      line.erase(0, line.find_first_not_of(' ', blank));
    }
    // Blanks after the last break leave nothing; an empty line is a row.
    if (!line.empty() || rows.size() == before) rows.push_back(line);
  }
  return rows;
}

std::string XServer::window_property(Window window, const char* name) const {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length 1024 counts 32-bit units, so up to 4096 bytes are read; an absent property succeeds
  // with null data.
  if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 1024, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) != Success ||
      data == nullptr)
    return "(none)";
  std::string value;
  if (format == 8) {
    value.assign(reinterpret_cast<const char*>(data), count);
  } else if (format == 32) {
    // Atoms, by name, one after the other.
    const long* atoms = reinterpret_cast<const long*>(data);
    // Xlib hands out format 32 items as longs, even where a long has 64 bits, hence the pointer
    // type.
    for (unsigned long i = 0; i < count; ++i) {
      char* atom_name = XGetAtomName(display_, static_cast<Atom>(atoms[i]));
      value += std::string(value.empty() ? "" : " ") + (atom_name ? atom_name : "?");
      if (atom_name) XFree(atom_name);
    }
  }
  XFree(data);
  return value;
}

void XServer::close_request(Window window) const {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window; XSync then
  // pushes it out.
  XSendEvent(display_, window, False, NoEventMask, &event);
  XSync(display_, False);
}

std::vector<unsigned long> XServer::window_pixels(Window window) const {
  // XGetImage needs the window viewable and wholly on the screen, or the request fails.
  return image_pixels(XGetImage(display_, window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap));
}

long XServer::window_settle(Window window, const std::vector<unsigned long>& expected,
                            double seconds) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long differing = 0;
  do {
    std::vector<unsigned long> actual = window_pixels(window);
    differing = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      // Pixels missing from a short or empty capture count as differing, so a failed capture
      // cannot pass for a match.
      if (i >= actual.size() || actual[i] != expected[i]) ++differing;
    }
    if (differing == 0) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  // Time ran out: the count is from the last comparison.
  return differing;
}

bool XServer::xdotool(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_checked(argv, {{"DISPLAY", name()}, {"LD_PRELOAD", std::nullopt}}).exit_status == 0;
}
