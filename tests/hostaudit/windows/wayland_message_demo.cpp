// wayland_message_demo [--max-read N] TEXT
// Shows TEXT in the Wayland message window. --max-read caps every read from
// the compositor at N bytes, so that its events arrive cut into pieces.
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostaudit/windows/wayland_message.h"

namespace {

// Reads at most `max_read` bytes at a time.
class CappedReceiver final : public WaylandReceiver {
 public:
  explicit CappedReceiver(size_t max_read) : max_read_(max_read) {}
  ssize_t receive(int socket, void* buffer, size_t room) override {
    return recv(socket, buffer, room < max_read_ ? room : max_read_, 0);
  }

 private:
  size_t max_read_;
};

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  size_t max_read = 0;
  if (argc == 4 && std::strcmp(argv[1], "--max-read") == 0) {
    max_read = std::strtoul(argv[2], nullptr, 10);
    if (max_read == 0) return 2;
    first = 3;
  }
  if (argc != first + 1) {
    std::fprintf(stderr, "usage: wayland_message_demo [--max-read N] TEXT\n");
    return 2;
  }
  SocketReceiver socket_receiver;
  CappedReceiver capped_receiver(max_read);
  WaylandReceiver& receiver =
      max_read == 0 ? static_cast<WaylandReceiver&>(socket_receiver) : capped_receiver;
  show_wayland_message(argv[first], std::strlen(argv[first]), receiver);
}
