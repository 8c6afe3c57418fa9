#include "tests/hostaudit/x_server.h"

#include <X11/Xutil.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/hostaudit/run_checked.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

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

// No backing store: a covered window has to draw itself again.
XServer::XServer() : xvfb_("800x600x24", {"-bs"}) {
  display_ = XOpenDisplay(name().c_str());
  if (display_ == nullptr) throw std::runtime_error("cannot open " + name());
}

XServer::~XServer() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

std::vector<Window> XServer::top_windows() const {
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count);
  std::vector<Window> result(children, children + count);
  if (children != nullptr) XFree(children);
  return result;
}

Window XServer::window_wait(double seconds) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  do {
    for (Window window : top_windows()) {
      XWindowAttributes attributes;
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
  XFillRectangle(display_, pixmap, gc, 0, 0, kWidth, kHeight);
  XFreeGC(display_, gc);
  gc = XCreateGC(display_, pixmap, 0, nullptr);
  for (size_t i = 0; i < lines.size(); ++i) {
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
  const bool six = font->min_bounds.width == 6 && font->max_bounds.width == 6;
  XFreeFontInfo(nullptr, font, 1);
  return six;
}

std::vector<std::string> XServer::rows_of(const std::vector<std::string>& lines) {
  std::vector<std::string> rows;
  for (const std::string& line : lines) {
    size_t at = 0;
    do {
      rows.push_back(line.substr(at, 100));
      at += 100;
    } while (at < line.size());
  }
  return rows;
}

std::vector<unsigned long> XServer::window_pixels(Window window) const {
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
      if (i >= actual.size() || actual[i] != expected[i]) ++differing;
    }
    if (differing == 0) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return differing;
}

bool XServer::xdotool(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_checked(argv, {{"DISPLAY", name()}, {"LD_PRELOAD", std::nullopt}}).exit_status == 0;
}
