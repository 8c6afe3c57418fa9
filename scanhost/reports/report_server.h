#pragma once
// The WebSocket server on 127.0.0.1 that receives the scanners' reports.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

class ReportServer {
 public:
  // Names the scan whose scanner process holds the far end of a new TCP
  // connection (endpoints as seen from here), or 0 when none does: the
  // connection is then shut before a byte of it is read.
  using Identify = std::function<int(const boost::asio::ip::tcp::endpoint& local,
                                     const boost::asio::ip::tcp::endpoint& remote)>;
  // Called with each message and the scan its connection was identified as;
  // true keeps the connection (the scanner ends it by exiting) and tells the
  // scanner that its report arrived, false drops the message and closes the
  // connection.
  using Verdict = std::function<bool(int scan, const std::string& payload, bool is_text)>;

  // A scanner sends its report as soon as its connection is open; one that
  // has sent nothing this long after connecting is cut off.
  static constexpr std::chrono::seconds kMessageWait{10};

  // Listens on 127.0.0.1 on a port that the system chooses. Throws
  // websocketpp::exception when it cannot.
  ReportServer(boost::asio::io_context& io, Identify identify, Verdict verdict);

  std::uint16_t port() const { return port_; }

  // Called with the scan whose connection sent a message larger than a
  // report may be (kMaxReportBytes), once the connection has been closed
  // for it.
  void on_too_large(std::function<void(int scan)> too_large) { too_large_ = std::move(too_large); }

  // Called with the scan of each identified connection once it has ended,
  // after every message it carried.
  void on_closed(std::function<void(int scan)> closed) { closed_ = std::move(closed); }

  // Whether the connection of `scan` holds bytes, or its end, not yet read.
  bool unread(int scan);

  // Connections shut because no scanner of ours was at their far end.
  std::size_t refused() const { return refused_; }

  // Stops accepting and closes every open connection.
  void shut();

 private:
  using Server = websocketpp::server<websocketpp::config::asio>;
  struct Peer {
    int scan = 0;
    std::unique_ptr<boost::asio::steady_timer> message_wait;
  };

  void admit(websocketpp::connection_hdl hdl);
  void take(websocketpp::connection_hdl hdl, const Server::message_ptr& msg);
  void reject(websocketpp::connection_hdl hdl);
  void forget(websocketpp::connection_hdl hdl);

  boost::asio::io_context& io_;
  Server server_;
  Identify identify_;
  Verdict verdict_;
  std::function<void(int scan)> too_large_;
  std::function<void(int scan)> closed_;
  std::uint16_t port_ = 0;
  std::size_t refused_ = 0;
  std::map<websocketpp::connection_hdl, Peer, std::owner_less<websocketpp::connection_hdl>> peers_;
};
