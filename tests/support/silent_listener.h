#pragma once
// A TCP listener that never answers.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

// A TCP listener on 127.0.0.1 that accepts connections and never answers:
// a WebSocket handshake sent to it waits for ever.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();

  uint16_t port() const { return port_; }
  // Waits until a connection has been accepted; false when the time is up.
  bool wait_connection(std::chrono::milliseconds timeout) const;

 private:
  void accept_next();

  boost::asio::io_context loop_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<boost::asio::ip::tcp::socket> held_;
  std::atomic<bool> connected_{false};
  uint16_t port_ = 0;
  std::thread thread_;
};

// A port on 127.0.0.1 on which nothing listens (bound once, then released).
uint16_t unused_port();
