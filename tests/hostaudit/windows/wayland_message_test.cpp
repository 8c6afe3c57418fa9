#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/hostaudit/windows/fake_compositor.h"
#include "hostaudit/windows/text_rasterize.h"
#include "hostaudit/windows/wayland_protocol.h"
#include "tests/hostaudit/windows/wire_words.h"

namespace {

constexpr size_t kPoolSize = 640 * 480 * 4;
const std::string kText = "Missing: libfoo.so.1\nInstall it with: apt install foo ~_g!\n0123";
const std::string kRegistryLine = "-> wl_display@1.get_registry: wl_registry=2\n";
const std::string kSurfaceLine = "-> wl_compositor@4.create_surface: wl_surface=7\n";
const std::string kInputLine = "Input detected! Exiting...\n";

// Ids in the usual session: the registry is 2, then the globals in the order
// they are announced (seat, compositor, shm, xdg_wm_base), the surface trio,
// the seat's devices and at last the pool and its buffer.
enum Id : uint32_t {
  kDisplay = 1,
  kRegistry = 2,
  kSeat = 3,
  kCompositor = 4,
  kShm = 5,
  kWmBase = 6,
  kSurface = 7,
  kXdgSurface = 8,
  kToplevel = 9,
  kPointer = 10,
  kKeyboard = 11,
  kPool = 12,
  kBuffer = 13,
};

std::vector<uint32_t> global(uint32_t name, const char* interface, uint32_t version) {
  return Msg(kRegistry, wl_registry::global).u(name).s(interface).u(version);
}

std::vector<uint32_t> bind(uint32_t name, const char* interface, uint32_t version, uint32_t id) {
  return Msg(kRegistry, wl_registry::bind).u(name).s(interface).u(version).u(id);
}

std::vector<uint32_t> ping(uint32_t serial) {
  return Msg(kWmBase, xdg_wm_base::ping).u(serial);
}
std::vector<uint32_t> pong(uint32_t serial) {
  return Msg(kWmBase, xdg_wm_base::pong).u(serial);
}

struct Pool {
  UniqueFd fd;
  uint32_t* pixels = nullptr;
  ~Pool() {
    if (pixels != nullptr) munmap(pixels, kPoolSize);
  }
};

// One run of the window against the scripted compositor.
class Session {
 public:
  explicit Session(std::vector<std::string> demo_args = {}, const std::string& text = kText)
      : text_(text) {
    std::vector<std::string> argv{WAYLAND_MESSAGE_DEMO_PATH};
    argv.insert(argv.end(), demo_args.begin(), demo_args.end());
    argv.push_back(text);
    child_ = std::make_unique<ChildProcess>(
        argv,
        EnvChanges{{"XDG_RUNTIME_DIR", compositor.runtime_dir()}, {"WAYLAND_DISPLAY", "wl-fake"}});
  }

  ChildProcess& child() { return *child_; }

  // Connection and registry: the one request that is the same in every run.
  bool connect() {
    return compositor.accept_client() &&
           compositor.expect({kDisplay, 12u << 16 | wl_display::get_registry,
                              kRegistry});  // get_registry, size 12
  }

  // The four globals the window needs, with one it ignores among them; the
  // binds, then the surface and its roles, come back.
  bool globals() {
    compositor.send(
        joined({global(1, "wl_seat", 7), global(2, "wl_compositor", 5), global(3, "wl_output", 4),
                global(4, "wl_shm", 1), global(5, "xdg_wm_base", 3)}));
    return compositor.expect(bind(1, "wl_seat", 7, kSeat)) &&
           compositor.expect(bind(2, "wl_compositor", 5, kCompositor)) &&
           compositor.expect(bind(4, "wl_shm", 1, kShm)) &&
           compositor.expect(bind(5, "xdg_wm_base", 3, kWmBase)) && surface_created();
  }

  bool surface_created() {
    return compositor.expect(Msg(kCompositor, wl_compositor::create_surface).u(kSurface)) &&
           compositor.expect(
               Msg(kWmBase, xdg_wm_base::get_xdg_surface).u(kXdgSurface).u(kSurface)) &&
           compositor.expect(Msg(kXdgSurface, xdg_surface::get_toplevel).u(kToplevel)) &&
           compositor.expect(Msg(kSurface, wl_surface::commit));
  }

  bool devices() {
    compositor.send(Msg(kSeat, wl_seat::capabilities).u(3));
    return compositor.expect(Msg(kSeat, wl_seat::get_pointer).u(kPointer)) &&
           compositor.expect(Msg(kSeat, wl_seat::get_keyboard).u(kKeyboard));
  }

  // The first configure: acknowledged, then the pool with its descriptor, the
  // buffer, the attach and the commit.
  bool first_configure(uint32_t serial, uint32_t pool_id = kPool, uint32_t buffer_id = kBuffer) {
    compositor.send(joined({Msg(kToplevel, xdg_toplevel::configure).u(800).u(600).u(0),
                            Msg(kXdgSurface, xdg_surface::configure).u(serial)}));
    std::vector<int> fds;
    const bool sent =
        compositor.expect(Msg(kXdgSurface, xdg_surface::ack_configure).u(serial)) &&
        compositor.expect(Msg(kShm, wl_shm::create_pool).u(pool_id).u(kPoolSize), &fds) &&
        compositor.expect(Msg(pool_id, wl_shm_pool::create_buffer)
                              .u(buffer_id)
                              .u(0)
                              .u(640)
                              .u(480)
                              .u(2560)
                              .u(1)) &&
        compositor.expect(Msg(kSurface, wl_surface::attach).u(buffer_id).u(0).u(0)) &&
        compositor.expect(Msg(kSurface, wl_surface::commit));
    EXPECT_EQ(fds.size(), 1u) << "create_pool carries one descriptor";
    if (!sent || fds.size() != 1) return false;
    pool.fd.reset(fds[0]);
    void* mapping = mmap(nullptr, kPoolSize, PROT_READ | PROT_WRITE, MAP_SHARED, pool.fd.get(), 0);
    if (mapping == MAP_FAILED) return false;
    pool.pixels = static_cast<uint32_t*>(mapping);
    return true;
  }

  bool full() { return connect() && globals() && devices() && first_configure(41); }

  // The buffer holds the text as the rasteriser paints it at 640 x 480.
  void expect_painted() {
    ASSERT_NE(pool.pixels, nullptr);
    std::vector<uint32_t> expected(640 * 480);
    text_rasterize(text_.data(), text_.size(), expected.data(), 640, 480);
    size_t differing = 0;
    for (size_t i = 0; i < expected.size(); ++i) differing += pool.pixels[i] != expected[i];
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(pool.pixels[20 * 640 + 20], 0xFF141414u) << "the 'M' at the pen's start";
  }

  // The process ends with `status` and sends nothing more on its way out.
  void expect_end(int status, const std::string& output) {
    EXPECT_EQ(child_->wait(std::chrono::seconds(10)).exit_status, status);
    EXPECT_EQ(child_->out(), output);
    EXPECT_EQ(compositor.read_to_end().size(), 0u) << "bytes after the last expected request";
  }

  FakeCompositor compositor;
  Pool pool;

 private:
  std::string text_;
  std::unique_ptr<ChildProcess> child_;
};

TEST(WaylandMessageWindow, PaintsTheTextIntoAnUnlinkedPool) {
  Session session;
  ASSERT_TRUE(session.full());
  session.expect_painted();

  // The shared-memory object has no name left behind and the full pool size.
  struct stat info {};
  ASSERT_EQ(fstat(session.pool.fd.get(), &info), 0);
  EXPECT_EQ(info.st_size, static_cast<off_t>(kPoolSize));
  EXPECT_EQ(info.st_nlink, 0u);
  char target[512] = {};
  ASSERT_GT(readlink(("/proc/self/fd/" + std::to_string(session.pool.fd.get())).c_str(), target,
                     sizeof target - 1),
            0);
  EXPECT_EQ(std::string(target).rfind("/dev/shm/", 0), 0u) << target;

  session.compositor.send(Msg(kToplevel, xdg_toplevel::close));  // close
  session.expect_end(0, kRegistryLine + kSurfaceLine);
}

// Two windows in a row both come up: no run leaves its name for the next to trip over.
TEST(WaylandMessageWindow, RunsOneAfterAnother) {
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Session session;
    ASSERT_TRUE(session.full());
    session.compositor.send(Msg(kToplevel, xdg_toplevel::close));
    session.expect_end(0, kRegistryLine + kSurfaceLine);
  }
}

TEST(WaylandMessageWindow, PressEndsTheWindowReleaseDoesNot) {
  const struct {
    const char* name;
    uint32_t device;
    uint16_t event;  // wl_keyboard.key or wl_pointer.button: the same arguments
  } cases[] = {
      {"key", kKeyboard, wl_keyboard::key},
      {"button", kPointer, wl_pointer::button},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    ASSERT_TRUE(session.full());
    // serial, time, key or button, state: a release first; the window still answers a ping.
    session.compositor.send(joined({Msg(c.device, c.event).u(50).u(1000).u(30).u(0), ping(77)}));
    ASSERT_TRUE(session.compositor.expect(pong(77)));
    session.compositor.send(Msg(c.device, c.event).u(51).u(1010).u(30).u(1));
    session.expect_end(0, kRegistryLine + kSurfaceLine + kInputLine);
  }
}

// A later configure repaints the same buffer and commits it again: no new pool, no new buffer.
TEST(WaylandMessageWindow, SecondConfigureRepaintsTheSameBuffer) {
  Session session;
  ASSERT_TRUE(session.full());
  std::fill(session.pool.pixels, session.pool.pixels + 640 * 480, 0u);
  session.compositor.send(Msg(kXdgSurface, xdg_surface::configure).u(42));
  ASSERT_TRUE(session.compositor.expect(Msg(kXdgSurface, xdg_surface::ack_configure).u(42)));
  ASSERT_TRUE(session.compositor.expect(Msg(kSurface, wl_surface::attach).u(kBuffer).u(0).u(0)));
  ASSERT_TRUE(session.compositor.expect(Msg(kSurface, wl_surface::commit)));
  session.expect_painted();
  session.compositor.send(Msg(kToplevel, xdg_toplevel::close));
  session.expect_end(0, kRegistryLine + kSurfaceLine);
}

// The seat's capability bits decide which devices are asked for, each once.
TEST(WaylandMessageWindow, SeatGetsOnlyTheDevicesItHas) {
  const struct {
    const char* name;
    std::vector<uint32_t> capabilities;        // one event each
    std::vector<std::vector<uint32_t>> asked;  // requests that follow, in order
    uint32_t pressed;                          // device whose press then ends the window
    uint16_t press;                            // its key or button event
  } cases[] = {
      {"pointer only", {1}, {Msg(kSeat, wl_seat::get_pointer).u(10)}, 10, wl_pointer::button},
      {"keyboard only", {2}, {Msg(kSeat, wl_seat::get_keyboard).u(10)}, 10, wl_keyboard::key},
      {"neither, then both",
       {0, 3},
       {Msg(kSeat, wl_seat::get_pointer).u(10), Msg(kSeat, wl_seat::get_keyboard).u(11)},
       11,
       wl_keyboard::key},
      {"pointer, then both",
       {1, 3},
       {Msg(kSeat, wl_seat::get_pointer).u(10), Msg(kSeat, wl_seat::get_keyboard).u(11)},
       10,
       wl_pointer::button},
      {"both twice",
       {3, 3},
       {Msg(kSeat, wl_seat::get_pointer).u(10), Msg(kSeat, wl_seat::get_keyboard).u(11)},
       11,
       wl_keyboard::key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    ASSERT_TRUE(session.connect() && session.globals());
    for (size_t i = 0; i < c.capabilities.size(); ++i) {
      session.compositor.send(Msg(kSeat, wl_seat::capabilities).u(c.capabilities[i]));
    }
    session.compositor.send(ping(5));
    for (const auto& request : c.asked) ASSERT_TRUE(session.compositor.expect(request));
    ASSERT_TRUE(session.compositor.expect(pong(5)));
    session.compositor.send(Msg(c.pressed, c.press).u(9).u(9).u(9).u(1));
    session.expect_end(0, kRegistryLine + kSurfaceLine + kInputLine);
  }
}

// Without one of compositor, shm and xdg_wm_base no surface is made; the
// client keeps reading and makes it once the last one arrives.
TEST(WaylandMessageWindow, SurfaceWaitsForTheLastNeededGlobal) {
  const struct {
    const char* late;  // the global announced in a second batch
  } cases[] = {{"xdg_wm_base"}, {"wl_shm"}, {"wl_compositor"}};
  const char* const order[] = {"wl_compositor", "wl_shm", "xdg_wm_base"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.late);
    Session session;
    ASSERT_TRUE(session.connect());
    uint32_t next_id = 3;
    uint32_t ids[3] = {};
    std::vector<uint32_t> early;
    for (uint32_t i = 0; i < 3; ++i) {
      if (std::string(order[i]) != c.late) early = joined({early, global(i + 1, order[i], 1)});
    }
    session.compositor.send(early);
    for (uint32_t i = 0; i < 3; ++i) {
      if (std::string(order[i]) == c.late) continue;
      ids[i] = next_id++;
      ASSERT_TRUE(session.compositor.expect(bind(i + 1, order[i], 1, ids[i])));
    }
    session.compositor.send(
        Msg(kDisplay, wl_display::delete_id).u(99));  // delete_id: no reaction, keeps reading
    for (uint32_t i = 0; i < 3; ++i) {
      if (std::string(order[i]) != c.late) continue;
      ids[i] = next_id++;
      session.compositor.send(global(i + 1, order[i], 1));
      ASSERT_TRUE(session.compositor.expect(bind(i + 1, order[i], 1, ids[i])));
    }
    const uint32_t surface = next_id++;
    ASSERT_TRUE(session.compositor.expect(Msg(ids[0], wl_compositor::create_surface).u(surface)));
    ASSERT_TRUE(session.compositor.expect(
        Msg(ids[2], xdg_wm_base::get_xdg_surface).u(surface + 1).u(surface)));
    ASSERT_TRUE(
        session.compositor.expect(Msg(surface + 1, xdg_surface::get_toplevel).u(surface + 2)));
    ASSERT_TRUE(session.compositor.expect(Msg(surface, wl_surface::commit)));
    session.compositor.send(Msg(surface + 2, xdg_toplevel::close));  // close
    session.expect_end(0, kRegistryLine + "-> wl_compositor@" + std::to_string(ids[0]) +
                              ".create_surface: wl_surface=" + std::to_string(surface) + "\n");
  }
}

// A global announced again is bound again, and the newer binding is the one used.
TEST(WaylandMessageWindow, LaterGlobalOfTheSameInterfaceReplacesTheFirst) {
  Session session;
  ASSERT_TRUE(session.connect());
  session.compositor.send(joined({global(1, "wl_compositor", 4), global(2, "wl_compositor", 6),
                                  global(3, "wl_shm", 1), global(4, "xdg_wm_base", 2)}));
  ASSERT_TRUE(session.compositor.expect(bind(1, "wl_compositor", 4, 3)));
  ASSERT_TRUE(session.compositor.expect(bind(2, "wl_compositor", 6, 4)));
  ASSERT_TRUE(session.compositor.expect(bind(3, "wl_shm", 1, 5)));
  ASSERT_TRUE(session.compositor.expect(bind(4, "xdg_wm_base", 2, 6)));
  // create_surface goes to the second binding; the usual ids follow.
  ASSERT_TRUE(session.surface_created());
  session.compositor.send(Msg(kToplevel, xdg_toplevel::close));
  session.expect_end(0, kRegistryLine + kSurfaceLine);
}

// Events cut at every byte, and a batch larger than one read, are read whole.
TEST(WaylandMessageWindow, EventsSplitAnywhereAreReadWhole) {
  {
    SCOPED_TRACE("one byte a read");
    Session session({"--max-read", "1"});
    ASSERT_TRUE(session.full());
    session.expect_painted();
    session.compositor.send(
        joined({ping(8), Msg(kKeyboard, wl_keyboard::key).u(1).u(2).u(3).u(1)}));
    ASSERT_TRUE(session.compositor.expect(pong(8)));
    session.expect_end(0, kRegistryLine + kSurfaceLine + kInputLine);
  }
  {
    SCOPED_TRACE("three bytes a read");
    Session session({"--max-read", "3"});
    ASSERT_TRUE(session.full());
    session.compositor.send(Msg(kPointer, wl_pointer::button).u(1).u(2).u(3).u(1));
    session.expect_end(0, kRegistryLine + kSurfaceLine + kInputLine);
  }
  {
    // 450 events of 20 bytes for an object the client does not know, their
    // arguments looking like a wl_display.error: the 4096-byte reads end
    // inside them, and each is skipped whole by its size.
    SCOPED_TRACE("batch over several reads");
    Session session;
    ASSERT_TRUE(session.connect());
    std::vector<uint32_t> batch;
    for (int i = 0; i < 450; ++i) {
      batch = joined({batch, Msg(500, 7).u(kDisplay).u(0x00080000).u(kDisplay)});
    }
    session.compositor.send(batch);
    ASSERT_TRUE(session.globals());
    session.compositor.send(Msg(kToplevel, xdg_toplevel::close));
    session.expect_end(0, kRegistryLine + kSurfaceLine);
  }
}

TEST(WaylandMessageWindow, DisplayErrorEndsWith22) {
  Session session;
  ASSERT_TRUE(session.connect() && session.globals());
  // object, code, message
  session.compositor.send(Msg(kDisplay, wl_display::error).u(kSurface).u(2).s("invalid surface"));
  session.expect_end(22, kRegistryLine + kSurfaceLine);
}

// A header the compositor cannot have meant ends the process with EPROTO.
TEST(WaylandMessageWindow, ImpossibleHeaderSizeEndsWithEproto) {
  const struct {
    const char* name;
    uint32_t size_and_opcode;
  } cases[] = {
      {"size 0", 0x00000000},
      {"size 4", 0x00040000},
      {"size 10, not whole words", 0x000A0000},
      {"size 4100, over the receive buffer", 0x10040000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    ASSERT_TRUE(session.connect());
    session.compositor.send({kRegistry, c.size_and_opcode, 0, 0});
    session.expect_end(EPROTO, kRegistryLine);
  }
}

TEST(WaylandMessageWindow, ConnectionClosedEndsWithEconnreset) {
  Session session;
  ASSERT_TRUE(session.connect());
  session.compositor.send(global(1, "wl_shm", 1));
  ASSERT_TRUE(session.compositor.expect(bind(1, "wl_shm", 1, 3)));
  session.compositor.close_client();
  EXPECT_EQ(session.child().wait(std::chrono::seconds(10)).exit_status, ECONNRESET);
  EXPECT_EQ(session.child().out(), kRegistryLine);
}

// A UNIX socket whose one place for a waiting connection is taken, so that
// the next connect waits.
class FullListener {
 public:
  FullListener() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", dir_.file("wl-full").c_str());
    const auto* where = reinterpret_cast<const sockaddr*>(&address);
    ok_ = listen_fd_ && bind(listen_fd_.get(), where, sizeof address) == 0 &&
          listen(listen_fd_.get(), 0) == 0 && connect(queued_fd_.get(), where, sizeof address) == 0;
  }
  bool ok() const { return ok_; }
  std::string runtime_dir() const { return dir_.path().string(); }

 private:
  TempDir dir_;
  UniqueFd listen_fd_{socket(AF_UNIX, SOCK_STREAM, 0)};
  UniqueFd queued_fd_{socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0)};
  bool ok_ = false;
};

// A compositor that stops answering before the window is drawn ends it with
// ETIMEDOUT, 5 s after the round trip began: the connection, waiting for the
// globals, or for the first configure. Once drawn, the window waits for the
// user however long. The sessions run side by side: the test takes the bound once.
TEST(WaylandMessageWindow, ACompositorThatDoesNotAnswerEndsTheWindowUntilItIsDrawn) {
  FullListener full;
  ASSERT_TRUE(full.ok());
  ChildProcess no_connection(
      {WAYLAND_MESSAGE_DEMO_PATH, kText},
      {{"XDG_RUNTIME_DIR", full.runtime_dir()}, {"WAYLAND_DISPLAY", "wl-full"}});
  Session drawn;
  ASSERT_TRUE(drawn.full());
  Session no_globals;
  ASSERT_TRUE(no_globals.connect());
  Session no_configure;
  ASSERT_TRUE(no_configure.connect());
  ASSERT_TRUE(no_configure.globals());
  no_globals.expect_end(ETIMEDOUT, kRegistryLine);
  no_configure.expect_end(ETIMEDOUT, kRegistryLine + kSurfaceLine);
  const ProcessResult connection = no_connection.wait(std::chrono::seconds(10));
  EXPECT_EQ(connection.exit_status, ETIMEDOUT);
  EXPECT_EQ(connection.out, "");
  EXPECT_TRUE(drawn.child().running());
}

// A request that cannot be sent ends the process with the send's errno, not with SIGPIPE.
TEST(WaylandMessageWindow, RequestThatCannotBeSentEndsWithEpipe) {
  Session session;
  ASSERT_TRUE(session.connect());
  session.compositor.stop_reading();
  session.compositor.send(global(1, "wl_shm", 1));
  EXPECT_EQ(session.child().wait(std::chrono::seconds(10)).exit_status, EPIPE);
  EXPECT_EQ(session.child().out(), kRegistryLine);
}

// Set-up calls that fail end the process with their errno, after the first
// line. The shell closes what it may have inherited and lowers a limit before
// it runs the window.
TEST(WaylandMessageWindow, SetUpFailuresEndWithErrno) {
  const struct {
    const char* name;
    const char* limit;
    int status;
  } cases[] = {
      // Standard streams and the socket use all four descriptors: shm_open has none left.
      {"shm_open", "ulimit -n 4", EMFILE},
      // A file size limit below the pool makes ftruncate fail (the signal ignored).
      {"ftruncate", "trap '' XFSZ; ulimit -f 8", EFBIG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCompositor compositor;
    ASSERT_TRUE(compositor.listening());
    ChildProcess child({"/bin/sh", "-c",
                        "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; " + std::string(c.limit) +
                            "; exec \"$0\" \"$1\"",
                        WAYLAND_MESSAGE_DEMO_PATH, kText},
                       // The leak checker would need descriptors of its own at exit.
                       {{"XDG_RUNTIME_DIR", compositor.runtime_dir()},
                        {"WAYLAND_DISPLAY", "wl-fake"},
                        {"ASAN_OPTIONS", "detect_leaks=0"}});
    ASSERT_TRUE(compositor.accept_client());
    ASSERT_TRUE(compositor.expect({kDisplay, 12u << 16 | wl_display::get_registry, kRegistry}));
    EXPECT_EQ(child.wait(std::chrono::seconds(10)).exit_status, c.status);
    EXPECT_EQ(child.out(), kRegistryLine);
  }
}

// Where the window looks for its compositor, and what it does when it cannot get there.
TEST(WaylandMessageWindow, SocketPathFromTheEnvironment) {
  const std::string long_name(120, 'w');
  const struct {
    const char* name;
    const char* socket;   // where the compositor listens
    bool runtime_dir;     // XDG_RUNTIME_DIR set to the compositor's folder
    const char* display;  // WAYLAND_DISPLAY, or null for unset
    int status;           // -1: connects, then the compositor hangs up
  } cases[] = {
      {"no runtime folder", "wl-fake", false, "wl-fake", EINVAL},
      {"display unset: wayland-0", "wayland-0", true, nullptr, -1},
      {"display with a slash is still appended", "wl-abs", true, "/wl-abs", -1},
      {"no compositor there", "wl-fake", true, "wl-other", ENOENT},
      {"path over 108 bytes", "wl-fake", true, "long", ENAMETOOLONG},
      {"path of 107 bytes and its zero fits", "wl-fake", true, "fit", ENOENT},
      {"path of 108 bytes leaves no room for the zero", "wl-fake", true, "over", ENAMETOOLONG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCompositor compositor(c.socket);
    ASSERT_TRUE(compositor.listening());
    std::string display = c.display == nullptr ? "" : c.display;
    if (display == "long") display = long_name;
    const size_t folder = compositor.runtime_dir().size() + 1;
    if (display == "fit") display = std::string(107 - folder, 'f');
    if (display == "over") display = std::string(108 - folder, 'f');
    EnvChanges environment;
    if (c.runtime_dir) {
      environment["XDG_RUNTIME_DIR"] = compositor.runtime_dir();
    } else {
      environment["XDG_RUNTIME_DIR"] = std::nullopt;
    }
    if (c.display != nullptr) {
      environment["WAYLAND_DISPLAY"] = display;
    } else {
      environment["WAYLAND_DISPLAY"] = std::nullopt;
    }
    ChildProcess child({WAYLAND_MESSAGE_DEMO_PATH, kText}, environment);
    if (c.status == -1) {
      ASSERT_TRUE(compositor.accept_client());
      ASSERT_TRUE(compositor.expect({kDisplay, 12u << 16 | wl_display::get_registry, kRegistry}));
      compositor.close_client();
      EXPECT_EQ(child.wait(std::chrono::seconds(10)).exit_status, ECONNRESET);
      EXPECT_EQ(child.out(), kRegistryLine);
    } else {
      EXPECT_EQ(child.wait(std::chrono::seconds(10)).exit_status, c.status);
      EXPECT_EQ(child.out(), "");
    }
  }
}

}  // namespace
