// Try the scanner by hand: ws_test_host [PORT] listens on 127.0.0.1 (an
// ephemeral port without PORT), prints the port, waits up to 120 s for one
// message and prints it. It stays open one more second, so that the scanner
// ends on its own. Exit status 0 when a message arrived, 1 otherwise.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/support/ws_test_host.h"

int main(int argc, char** argv) {
  WsTestHost::Options options;
  if (argc > 1) options.port = static_cast<uint16_t>(std::atoi(argv[1]));
  WsTestHost host(options);
  std::printf("listening on ws://127.0.0.1:%u\n", static_cast<unsigned>(host.port()));
  std::fflush(stdout);
  const auto message = host.wait_message(std::chrono::seconds(120));
  if (!message) {
    std::printf("no message within 120 s\n");
    return 1;
  }
  std::printf("received %s message of %zu bytes:\n", message->text ? "text" : "binary",
              message->payload.size());
  std::fwrite(message->payload.data(), 1, message->payload.size(), stdout);
  std::printf("\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return 0;
}
