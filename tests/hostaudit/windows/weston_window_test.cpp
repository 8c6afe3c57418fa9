#include <dirent.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "hostaudit/windows/text_rasterize.h"
#include "tests/support/child_process.h"

namespace {

constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 480;

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB
};

bool png_load(const std::string& path, Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return false;
  png.format = PNG_FORMAT_BGRA;  // little-endian words of 0xAARRGGBB
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.pixels.assign(static_cast<size_t>(image.width) * image.height, 0);
  const bool read = png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) != 0;
  png_image_free(&png);
  return read;
}

// The first file of `folder` whose name begins with `prefix`, or "".
std::string file_find(const std::string& folder, const std::string& prefix) {
  std::string found;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (std::string(entry->d_name).rfind(prefix, 0) == 0) found = folder + "/" + entry->d_name;
    }
    closedir(dir);
  }
  return found;
}

bool window_at(const Image& screen, const std::vector<uint32_t>& window, int x0, int y0) {
  for (int y = 0; y < kWindowHeight; ++y) {
    const uint32_t* row = &screen.pixels[static_cast<size_t>(y0 + y) * screen.width + x0];
    for (int x = 0; x < kWindowWidth; ++x) {
      // The buffer is XRGB: the compositor may show any alpha.
      if ((row[x] & 0xFFFFFF) != (window[y * kWindowWidth + x] & 0xFFFFFF)) return false;
    }
  }
  return true;
}

// Where on the screen the window shows exactly `window`, if anywhere.
bool window_find(const Image& screen, const std::vector<uint32_t>& window, int& x0, int& y0) {
  for (y0 = 0; y0 + kWindowHeight <= screen.height; ++y0) {
    for (x0 = 0; x0 + kWindowWidth <= screen.width; ++x0) {
      if (window_at(screen, window, x0, y0)) return true;
    }
  }
  return false;
}

class WestonHeadless {
 public:
  WestonHeadless() {
    char folder[] =
        "/tmp/weston-run-XXXXXX";  // mkdtemp gives mode 0700, as the runtime folder needs
    if (mkdtemp(folder) == nullptr) return;
    runtime_dir = folder;
    socket_name = "velmor-wl-" + std::to_string(getpid());
    weston_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{
            WESTON_PATH, "--backend=headless-backend.so", "--socket=" + socket_name, "--use-pixman",
            "--debug", "--width=800", "--height=600", "--log=" + runtime_dir + "/weston.log"},
        EnvChanges{{"XDG_RUNTIME_DIR", runtime_dir},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"WAYLAND_SOCKET", std::nullopt},
                   {"DISPLAY", std::nullopt}},
        runtime_dir);
  }

  ~WestonHeadless() {
    stop();
    if (!runtime_dir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(runtime_dir, ignored);
    }
  }

  // The socket appears once the compositor listens.
  bool wait_ready(int seconds) {
    const std::string path = runtime_dir + "/" + socket_name;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    struct stat info {};
    while (stat(path.c_str(), &info) != 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  // Takes one screenshot with the compositor's own tool and loads it; a tool
  // that fails, or leaves no picture that loads, fails the test.
  bool screenshot(Image& image) {
    ChildProcess tool({SCREENSHOOTER_PATH},
                      {{"XDG_RUNTIME_DIR", runtime_dir},
                       {"WAYLAND_DISPLAY", socket_name},
                       {"WAYLAND_SOCKET", std::nullopt}},
                      runtime_dir);
    const ProcessResult run = tool.wait(std::chrono::seconds(20));
    EXPECT_EQ(run.exit_status, 0) << "weston-screenshooter: " << run.err;
    if (run.exit_status != 0) return false;
    const std::string path = file_find(runtime_dir, "wayland-screenshot");
    EXPECT_FALSE(path.empty()) << "weston-screenshooter left no picture";
    if (path.empty()) return false;
    const bool loaded = png_load(path, image);
    EXPECT_TRUE(loaded) << path;
    unlink(path.c_str());
    return loaded;
  }

  void stop() {
    if (weston_) {
      weston_->terminate();
      weston_->wait(std::chrono::seconds(20)).exit_status;
      weston_.reset();
    }
  }

  std::string log() {
    std::string text;
    if (FILE* file = std::fopen((runtime_dir + "/weston.log").c_str(), "r")) {
      char chunk[4096];
      size_t got;
      while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
      std::fclose(file);
    }
    return text;
  }

  std::string runtime_dir;
  std::string socket_name;

 private:
  std::unique_ptr<ChildProcess> weston_;
};

// The window against the real compositor: it comes up, logs its two lines,
// shows the text painted with the font at the window's place, and ends with
// ECONNRESET when the compositor goes away.
TEST(WestonWindow, ShowsTheMessage) {
  const std::string text =
      "Welcome to velmor tessel!\n\nMissing: libexample.so.3 (package example3)\n"
      "A line long enough to wrap at the right margin of the window, seventy-five cells "
      "a line, so that it goes on below.\n~_g! {0123456789}";
  WestonHeadless weston;
  ASSERT_FALSE(weston.runtime_dir.empty());
  ASSERT_TRUE(weston.wait_ready(20)) << weston.log();

  ChildProcess window({WAYLAND_MESSAGE_DEMO_PATH, text},
                      {{"XDG_RUNTIME_DIR", weston.runtime_dir},
                       {"WAYLAND_DISPLAY", weston.socket_name},
                       {"WAYLAND_SOCKET", std::nullopt}});
  const std::string lines =
      "-> wl_display@1.get_registry: wl_registry=2\n"
      "-> wl_compositor@";
  ASSERT_TRUE(window.wait_output(".create_surface: wl_surface=", std::chrono::seconds(20))) << window.out();

  std::vector<uint32_t> expected(kWindowWidth * kWindowHeight);
  text_rasterize(text.data(), text.size(), expected.data(), kWindowWidth, kWindowHeight);
  // The window shows once the compositor has taken the buffer; try for a while.
  bool found = false;
  int x0 = 0;
  int y0 = 0;
  Image screen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!found && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(weston.screenshot(screen)) << weston.log();
    found = window_find(screen, expected, x0, y0);
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(found) << "screenshot " << screen.width << "x" << screen.height
                     << " does not show the painted window\n"
                     << weston.log();
  // Some ink, and the compositor's own background around the window.
  EXPECT_EQ(screen.pixels[static_cast<size_t>(y0 + 20) * screen.width + x0 + 20] & 0xFFFFFF,
            0x141414u);
  if (x0 > 0) {
    EXPECT_NE(screen.pixels[static_cast<size_t>(y0) * screen.width + x0 - 1] & 0xFFFFFF, 0xFFFFFFu);
  }

  weston.stop();
  EXPECT_EQ(window.wait(std::chrono::seconds(20)).exit_status, ECONNRESET);
  const std::string output = window.out();
  EXPECT_EQ(output.rfind(lines, 0), 0u) << output;
  EXPECT_EQ(output.find("Input detected"), std::string::npos);
  // Exactly the two log lines.
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2) << output;
}

}  // namespace
