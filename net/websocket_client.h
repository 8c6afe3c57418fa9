#pragma once
// A WebSocket client connection on a caller's event loop.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "net/signal.h"

namespace velmor::net {

// One WebSocket client connection over plain TCP on a caller's event loop. The
// library's open, close and fail events come out as three signals; the library
// writes no log lines at all.
class websocket_client {
 public:
  using endpoint_type = websocketpp::client<websocketpp::config::asio_client>;

  // Throws websocketpp::exception when the endpoint cannot use `loop`.
  explicit websocket_client(boost::asio::io_context& loop);
  ~websocket_client();

  websocket_client(const websocket_client&) = delete;
  websocket_client& operator=(const websocket_client&) = delete;

  // Creates a fresh endpoint, silences its logs and installs the handlers.
  void client_init();
  // Starts connecting to `uri`; progress happens on the event loop.
  void connect(const std::string& uri);
  // Hands `text` to the open connection as one text message; does nothing
  // while no connection is open.
  void send(const std::string& text);
  // Whether the message last handed to `send` has been written to the socket
  // in full: the connection lets go of it then. True when there is none, or
  // when the connection dropped it unwritten.
  bool sent() const { return sending_.expired(); }
  // Whether the connection, once closed, ended with the host's normal close
  // (code 1000) and the closing handshake, no error cutting it short, and the
  // host began to close only after the message last handed to `send` was
  // written in full.
  bool closed_after_sent() const { return closed_after_sent_; }

  signal on_open;
  signal on_close;
  signal on_fail;
  // Called with each text message from the host; while unset, the host's
  // messages are read and dropped.
  std::function<void(const std::string&)> on_text;

 private:
  std::shared_ptr<endpoint_type> endpoint_;
  websocketpp::connection_hdl connection_;
  std::mutex mutex_;
  std::atomic<bool> open_{false};
  bool closed_after_sent_ = false;
  std::weak_ptr<websocketpp::config::asio_client::message_type> sending_;
  // Set when the connection lets go of that message while still open: it was
  // written before any close of the host's arrived.
  std::shared_ptr<bool> sent_while_open_ = std::make_shared<bool>(false);
};

}  // namespace velmor::net
