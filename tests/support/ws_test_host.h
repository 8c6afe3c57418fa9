#pragma once
// A WebSocket server standing in for the host application.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

// A WebSocket server on 127.0.0.1 at an ephemeral port, run on a thread of its
// own, standing in for the host application: it records every message it
// receives.
class WsTestHost {
 public:
  struct Options {
    bool close_after_receive = false;    // close right after the first message
    std::vector<std::string> greetings;  // text messages sent as soon as a client opens
    uint16_t port = 0;                   // 0: an ephemeral port
    // Reads nothing for this long once a client opens: a host slow to read
    // (its one thread sleeps in the open handler).
    std::chrono::milliseconds read_pause{0};
    // Sent back after each message received (empty: nothing), as text, or
    // binary with `answer_binary`.
    std::string answer{};
    bool answer_binary = false;
    // Closes as soon as a client opens, before the read pause.
    bool close_on_open = false;
    // The code of the host's closes.
    websocketpp::close::status::value close_code = websocketpp::close::status::normal;
  };
  struct Message {
    std::string payload;
    bool text = false;  // text opcode (rather than binary)
  };

  WsTestHost() : WsTestHost(Options{}) {}
  explicit WsTestHost(Options options);
  ~WsTestHost();

  uint16_t port() const { return port_; }
  // The first message, or nothing when none arrived within `timeout`.
  std::optional<Message> wait_message(std::chrono::milliseconds timeout);
  std::vector<Message> messages();
  int connections_opened();

 private:
  using server_type = websocketpp::server<websocketpp::config::asio>;

  Options options_;
  server_type server_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Message> messages_;
  int opened_ = 0;
  std::thread thread_;
};
