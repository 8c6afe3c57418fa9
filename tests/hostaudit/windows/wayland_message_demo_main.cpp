// wayland_message_demo [--max-read N] TEXT
// Shows TEXT in the Wayland message window. --max-read caps every read from
// the compositor at N bytes, so that its events arrive cut into pieces.
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostaudit/windows/wayland_message.h"

namespace {

size_t max_read = 0;

// Reads at most `max_read` bytes at a time.
ssize_t capped_receive(int socket, void* buffer, size_t room) {
  return recv(socket, buffer, room < max_read ? room : max_read, 0);
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc == 4 && std::strcmp(argv[1], "--max-read") == 0) {
    max_read = std::strtoul(argv[2], nullptr, 10);
    if (max_read == 0) return 2;
    first = 3;
  }
  if (argc != first + 1) {
    std::fprintf(stderr, "usage: wayland_message_demo [--max-read N] TEXT\n");
    return 2;
  }
  wayland_message_show(argv[first], std::strlen(argv[first]),
                       max_read == 0 ? socket_receive : capped_receive);
}
