#pragma once
// The WebSocket server on 127.0.0.1 that receives the scanners' reports.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <boost/asio/io_context.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

class ReportServer {
 public:
  // Called with each message; true keeps the connection (the scanner ends
  // it by exiting), false drops the message and closes the connection.
  using Verdict = std::function<bool(const std::string& payload, bool is_text)>;

  // Listens on 127.0.0.1 on a port that the system chooses. Throws
  // websocketpp::exception when it cannot.
  ReportServer(boost::asio::io_context& io, Verdict verdict);

  std::uint16_t port() const { return port_; }

  // Stops accepting and closes every open connection.
  void shut();

 private:
  using Server = websocketpp::server<websocketpp::config::asio>;
  Server server_;
  Verdict verdict_;
  std::uint16_t port_ = 0;
  std::set<websocketpp::connection_hdl, std::owner_less<websocketpp::connection_hdl>> open_;
};
