#include "x_server.h"

#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "test_support.h"

extern char** environ;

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

// Reads the display number that Xvfb writes to the pipe once it accepts clients.
std::string display_number_read(int fd) {
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 100) <= 0) continue;
    char c = 0;
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return number;
    number += c;
  }
  throw std::runtime_error("Xvfb did not report its display");
}

}  // namespace

XServer::XServer() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"Xvfb",      "-displayfd", "3",        "-screen", "0",    "800x600x24",
                        "-nolisten", "tcp",        "-noreset", "-bs",     nullptr};
  int error = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (error != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start Xvfb");
  }
  try {
    name_ = ":" + display_number_read(fds[0]);
  } catch (...) {
    close(fds[0]);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw;
  }
  close(fds[0]);
  display_ = XOpenDisplay(name_.c_str());
  if (display_ == nullptr) throw std::runtime_error("cannot open " + name_);
}

XServer::~XServer() {
  if (display_ != nullptr) XCloseDisplay(display_);
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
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
  return process_run(argv, {{"DISPLAY", name_}, {"LD_PRELOAD", std::nullopt}}).exit_status == 0;
}
