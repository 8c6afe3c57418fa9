#pragma once
// A scripted Wayland compositor for the window's tests.

#include <cstdint>
#include <string>
#include <vector>

#include "common/unique_fd.h"

// A compositor that follows a test's script on a UNIX socket of its own in a
// private runtime folder: it sends the events the test gives and checks each
// request the client sends, byte for byte, with the descriptors beside it.
class FakeCompositor {
 public:
  explicit FakeCompositor(const std::string& socket_name = "wl-fake");
  ~FakeCompositor();
  FakeCompositor(const FakeCompositor&) = delete;
  FakeCompositor& operator=(const FakeCompositor&) = delete;

  const std::string& runtime_dir() const { return runtime_dir_; }
  bool listening() const { return static_cast<bool>(listen_fd_); }

  bool accept_client(int seconds = 10);
  // The next request must be exactly `expected`; descriptors that came with it
  // are appended to `fds` (or closed when fds is null). Reports a failure and
  // returns false otherwise.
  bool expect(const std::vector<uint32_t>& expected, std::vector<int>* fds = nullptr);
  void send(const std::vector<uint32_t>& words);
  void send_bytes(const void* bytes, size_t size);
  // Reads until the client closes the connection; returns the bytes it still sent.
  std::vector<uint8_t> read_to_end(int seconds = 10);
  void close_client();
  // Shuts the reading side: from then on the client's sends fail.
  void stop_reading();

 private:
  // Reads exactly size bytes unless the client closes first or time runs out.
  // Every descriptor that came with them is kept, however many a message
  // carried, so that a test can count them.
  size_t read_exact(uint8_t* bytes, size_t size, std::vector<UniqueFd>& fds, int seconds);

  std::string runtime_dir_;
  std::string socket_path_;
  UniqueFd listen_fd_;
  UniqueFd client_fd_;
};

std::string words_hex(const std::vector<uint32_t>& words);
