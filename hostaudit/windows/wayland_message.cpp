#include "hostaudit/windows/wayland_message.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/fd_io.h"
#include "hostaudit/windows/text_rasterize.h"
#include "hostaudit/windows/wayland_protocol.h"
#include "hostaudit/windows/wayland_wire.h"

ssize_t socket_receive(int socket, void* buffer, size_t room) {
  return recv(socket, buffer, room, 0);
}

namespace {

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;
constexpr int32_t kStride = kWidth * 4;
constexpr uint32_t kPoolSize = kStride * kHeight;
constexpr uint32_t kDisplayId = 1;
// A compositor that accepts and never answers must not hold the audit: the
// connection, each send, and each round trip before the window is drawn
// (the registry's globals, the surface's first configure) get this long,
// then the process ends with ETIMEDOUT. Once drawn, the user has all the time.
constexpr std::chrono::seconds kReplyBound{5};

using Clock = std::chrono::steady_clock;

// Idle until the first configure, which moves it to kToDraw; surface_draw then sets kDrawn. A
// later configure returns it to kToDraw, so the frame is painted again.
enum class SurfaceState { kIdle, kToDraw, kDrawn };

struct Client {
  const char* text;
  size_t length;
  WaylandReceive receive;
  int socket;
  uint32_t last_id;
  uint32_t registry, shm, wm_base, compositor, seat, pointer, keyboard;
  uint32_t surface, xdg_surface, toplevel, pool, buffer;
  SurfaceState state;
  Clock::time_point reply_deadline;  // of the round trip under way, until drawn
  int shm_fd;
  uint32_t* pixels;
};

[[noreturn]] void end_with_errno() {
  // Only the socket's time limit gives EAGAIN here: the compositor did not answer.
  if (errno == EAGAIN) std::exit(ETIMEDOUT);
  // A failure that left errno unset must still not read as success.
  std::exit(errno != 0 ? errno : EIO);
}

// New ids must reach the compositor in the order they were taken, so send the request that creates
// an object before taking the next id.
uint32_t id_next(Client& client) {
  return ++client.last_id;
}

// Fills in the header size itself, so callers pass a request that is begun and filled but not
// finished.
void request_send(const Client& client, WireRequest& request) {
  request_finish(request);
  // MSG_NOSIGNAL: a compositor that went away ends the process with EPIPE, not SIGPIPE.
  const ssize_t sent = send(client.socket, request.words, request.size, MSG_NOSIGNAL);
  if (sent < 0) end_with_errno();
  // A partial send would leave the compositor in the middle of a message, so it counts as a
  // failure.
  if (static_cast<size_t>(sent) != request.size) std::exit(EIO);
}

// Fits requests whose arguments are all single 32-bit words; strings and descriptors need the
// longer way of global_bind and pool_create.
void request_send_simple(const Client& client, uint32_t object, uint16_t opcode,
                         std::initializer_list<uint32_t> args) {
  WireRequest request;
  request_begin(request, object, opcode);
  for (uint32_t arg : args) request_put_uint(request, arg);
  request_send(client, request);
}

// wl_shm.create_pool carries the shared-memory descriptor beside its bytes.
void pool_create(Client& client) {
  client.pool = id_next(client);
  WireRequest request;
  request_begin(request, client.shm, wl_shm::create_pool);
  request_put_uint(request, client.pool);
  request_put_uint(request, kPoolSize);
  // Finished here because the request goes out through fd_send and not request_send.
  request_finish(request);

  if (fd_send(client.socket, request.words, request.size, client.shm_fd) < 0) end_with_errno();
}

void socket_connect(Client& client) {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir == nullptr) std::exit(EINVAL);
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (display == nullptr) display = "wayland-0";

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const int written =
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s/%s", runtime_dir, display);
  if (written < 0 || static_cast<size_t>(written) >= sizeof address.sun_path) {
    std::exit(ENAMETOOLONG);
  }

  client.socket = socket(AF_UNIX, SOCK_STREAM, 0);
  if (client.socket < 0) end_with_errno();
  // Bounds connect (a full backlog) and every send (a compositor that stops reading).
  const timeval bound{static_cast<time_t>(kReplyBound.count()), 0};
  if (setsockopt(client.socket, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) < 0) {
    end_with_errno();
  }
  if (connect(client.socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    end_with_errno();
  }
}

// A name of its own for every run, removed at once: only the descriptor is
// needed, and nothing is left behind in the shared-memory folder.
int shm_open_unique() {
  constexpr int kAttempts = 8;
  constexpr size_t kLetters = 253;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    unsigned char random[kLetters];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      end_with_errno();
    }
    char name[1 + kLetters + 1];
    name[0] = '/';
    // Maps each random byte to a lowercase letter: 200 % 26 = 18 gives 's'.
    for (size_t i = 0; i < kLetters; ++i) name[1 + i] = static_cast<char>('a' + random[i] % 26);
    name[1 + kLetters] = '\0';
    // O_EXCL turns an existing name into EEXIST, so an object made by another process is never
    // opened here.
    const int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      shm_unlink(name);
      return fd;
    }
    // Only a name clash is worth another try. After the last clash errno is still EEXIST, and that
    // becomes the exit status.
    if (errno != EEXIST) break;
  }
  end_with_errno();
}

void shm_create(Client& client) {
  client.shm_fd = shm_open_unique();
  // A new object has size 0; it must grow before it is painted, since touching a mapped page
  // beyond its end raises SIGBUS.
  if (ftruncate(client.shm_fd, kPoolSize) < 0) end_with_errno();
  // MAP_SHARED makes the painted pixels visible to the compositor through the descriptor that
  // pool_create sends.
  void* mapping = mmap(nullptr, kPoolSize, PROT_READ | PROT_WRITE, MAP_SHARED, client.shm_fd, 0);
  if (mapping == MAP_FAILED) end_with_errno();
  client.pixels = static_cast<uint32_t*>(mapping);
}

// The bind request names the interface and version before the new id. For "wl_shm" that is 8
// header bytes, 4 for the name, 4 + 8 for the string, 4 and 4: 32 in all. Storing the id through
// kept_id is what lets event_handle recognise the object later.
void global_bind(Client& client, uint32_t name, const char* interface, uint32_t version,
                 uint32_t& kept_id) {
  kept_id = id_next(client);
  WireRequest request;
  request_begin(request, client.registry, wl_registry::bind);
  request_put_uint(request, name);
  request_put_string(request, interface);
  request_put_uint(request, version);
  request_put_uint(request, kept_id);
  request_send(client, request);
}

// The arguments are a numeric name, the interface string and the version. An event too short for
// them is ignored, and so is an interface outside the table.
void global_handle(Client& client, const WireMessage& message) {
  uint32_t name = 0;
  uint32_t version = 0;
  if (!message_uint(message, 0, name)) return;
  const struct {
    const char* interface;
    uint32_t Client::*id;
  } kWanted[] = {
      {"wl_shm", &Client::shm},
      {"xdg_wm_base", &Client::wm_base},
      {"wl_compositor", &Client::compositor},
      {"wl_seat", &Client::seat},
  };
  for (const auto& wanted : kWanted) {
    // Skips the four-byte name. It is set anew for each candidate because message_string_is moves
    // the offset even when the strings differ.
    size_t offset = 4;
    bool equal = false;
    if (!message_string_is(message, offset, wanted.interface, equal)) return;
    if (!equal) continue;
    // After a match the offset stands just past the padded string, where the version lies.
    if (!message_uint(message, offset, version)) return;
    global_bind(client, name, wanted.interface, version, client.*wanted.id);
    return;
  }
}

[[noreturn]] void input_end() {
  std::puts("Input detected! Exiting...");
  std::exit(0);
}

// wl_display: a fatal protocol error ends the window; delete_id needs nothing.
void display_event(const WireMessage& message) {
  if (message.opcode == wl_display::error) std::exit(EINVAL);
}

// wl_registry: a global is announced; the ones the window needs are bound.
void registry_event(Client& client, const WireMessage& message) {
  if (message.opcode == wl_registry::global) global_handle(client, message);
}

// xdg_wm_base: the compositor asks whether the client is alive; pong answers.
void wm_base_event(Client& client, const WireMessage& message) {
  uint32_t serial = 0;
  if (message.opcode != xdg_wm_base::ping || !message_uint(message, 0, serial)) return;
  request_send_simple(client, client.wm_base, xdg_wm_base::pong, {serial});
}

// xdg_surface: a configure sequence is complete; acknowledge it, then draw.
void xdg_surface_event(Client& client, const WireMessage& message) {
  uint32_t serial = 0;
  if (message.opcode != xdg_surface::configure || !message_uint(message, 0, serial)) return;
  request_send_simple(client, client.xdg_surface, xdg_surface::ack_configure, {serial});
  // Drawing waits for the main loop, so the acknowledgement goes out before the commit it belongs
  // to, and several configures in one read cause one paint.
  client.state = SurfaceState::kToDraw;
}

// xdg_toplevel: the user closed the window; its own configure needs nothing.
void toplevel_event(const WireMessage& message) {
  if (message.opcode == xdg_toplevel::close) std::exit(0);
}

// wl_seat: the devices the seat has; a pointer and a keyboard are asked for once each.
void seat_event(Client& client, const WireMessage& message) {
  uint32_t capabilities = 0;
  if (message.opcode != wl_seat::capabilities || !message_uint(message, 0, capabilities)) return;
  // The capabilities are bits: 3 means pointer and keyboard. The event can come again, and the
  // check for id 0 keeps a device from being requested twice.
  if ((capabilities & wl_seat::capability_pointer) != 0 && client.pointer == 0) {
    client.pointer = id_next(client);
    request_send_simple(client, client.seat, wl_seat::get_pointer, {client.pointer});
  }
  if ((capabilities & wl_seat::capability_keyboard) != 0 && client.keyboard == 0) {
    client.keyboard = id_next(client);
    request_send_simple(client, client.seat, wl_seat::get_keyboard, {client.keyboard});
  }
}

// wl_pointer.button and wl_keyboard.key: a press ends the window, a release does not.
void input_event(uint16_t opcode, uint32_t pressed, const WireMessage& message) {
  // serial, time, button or key, state
  uint32_t state = 0;
  // The state is the fourth word, after three of four bytes each, hence offset 12.
  if (message.opcode == opcode && message_uint(message, 12, state) && state == pressed) {
    input_end();
  }
}

// Each event goes to the handler of its object's interface; objects the
// window does not know (0 included) are skipped.
void event_handle(Client& client, const WireMessage& message) {
  const uint32_t object = message.object;
  if (object == 0) return;
  if (object == kDisplayId) {
    display_event(message);
  } else if (object == client.registry) {
    registry_event(client, message);
  } else if (object == client.wm_base) {
    wm_base_event(client, message);
  } else if (object == client.xdg_surface) {
    xdg_surface_event(client, message);
  } else if (object == client.toplevel) {
    toplevel_event(message);
  } else if (object == client.seat) {
    seat_event(client, message);
  } else if (object == client.pointer) {
    input_event(wl_pointer::button, wl_pointer::button_state_pressed, message);
  } else if (object == client.keyboard) {
    input_event(wl_keyboard::key, wl_keyboard::key_state_pressed, message);
  }
}

void surface_create(Client& client) {
  client.surface = id_next(client);
  request_send_simple(client, client.compositor, wl_compositor::create_surface, {client.surface});
  std::printf("-> wl_compositor@%u.create_surface: wl_surface=%u\n", client.compositor,
              client.surface);
  std::fflush(stdout);
  client.xdg_surface = id_next(client);
  request_send_simple(client, client.wm_base, xdg_wm_base::get_xdg_surface,
                      {client.xdg_surface, client.surface});
  client.toplevel = id_next(client);
  request_send_simple(client, client.xdg_surface, xdg_surface::get_toplevel, {client.toplevel});
  request_send_simple(client, client.surface, wl_surface::commit, {});
  client.reply_deadline = Clock::now() + kReplyBound;  // for the first configure
}

void surface_draw(Client& client) {
  if (client.pool == 0) pool_create(client);
  if (client.buffer == 0) {
    client.buffer = id_next(client);
    request_send_simple(
        client, client.pool, wl_shm_pool::create_buffer,
        {client.buffer, 0, static_cast<uint32_t>(kWidth), static_cast<uint32_t>(kHeight),
         static_cast<uint32_t>(kStride), wl_shm::format_xrgb8888});
  }
  text_rasterize(client.text, client.length, client.pixels, kWidth, kHeight);
  request_send_simple(client, client.surface, wl_surface::attach, {client.buffer, 0, 0});
  request_send_simple(client, client.surface, wl_surface::commit, {});
  client.state = SurfaceState::kDrawn;
}

// Waits for the compositor's bytes until the round trip's deadline; after the
// first draw, for as long as it takes.
void reply_wait(const Client& client) {
  if (client.state == SurfaceState::kDrawn) return;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(client.reply_deadline - Clock::now());
    if (left.count() <= 0) std::exit(ETIMEDOUT);
    pollfd ready{client.socket, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left.count()) + 1);
    if (polled > 0) return;
    if (polled < 0 && errno != EINTR) end_with_errno();
  }
}

void inbox_read(const Client& client, WireInbox& inbox) {
  reply_wait(client);
  const ssize_t received = client.receive(client.socket, inbox_space(inbox), inbox_room(inbox));
  if (received < 0) end_with_errno();
  if (received == 0) std::exit(ECONNRESET);
  inbox_add(inbox, static_cast<size_t>(received));
}

}  // namespace

void wayland_message_show(const char* text, size_t length, WaylandReceive receive) {
  Client client{};
  client.text = text;
  client.length = length;
  client.receive = receive;
  client.last_id = kDisplayId;
  client.state = SurfaceState::kIdle;
  client.shm_fd = -1;

  socket_connect(client);
  client.reply_deadline = Clock::now() + kReplyBound;  // for the registry's globals
  client.registry = id_next(client);
  request_send_simple(client, kDisplayId, wl_display::get_registry, {client.registry});
  std::printf("-> wl_display@%u.get_registry: wl_registry=%u\n", kDisplayId, client.registry);
  std::fflush(stdout);
  shm_create(client);

  static WireInbox inbox;
  inbox_clear(inbox);
  for (;;) {
    inbox_read(client, inbox);
    WireMessage message{};
    WireScan scan;
    while ((scan = inbox_next(inbox, message)) == WireScan::kMessage) event_handle(client, message);
    if (scan == WireScan::kViolation) std::exit(EPROTO);
    inbox_compact(inbox);

    if (client.compositor != 0 && client.shm != 0 && client.wm_base != 0 && client.surface == 0) {
      surface_create(client);
    }
    if (client.state == SurfaceState::kToDraw) surface_draw(client);
  }
}
