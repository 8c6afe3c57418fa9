#include "scanhost/reports/report_server.h"

#include <poll.h>

#include <vector>

#include "scanhost/reports/report_check.h"
#include "scanner_contract/scanner_contract.h"

ReportServer::ReportServer(boost::asio::io_context& io, Identify identify, Verdict verdict)
    : io_(io), identify_(std::move(identify)), verdict_(std::move(verdict)) {
  server_.clear_access_channels(websocketpp::log::alevel::all);
  server_.clear_error_channels(websocketpp::log::elevel::all);
  server_.init_asio(&io);
  // A frame announcing more than this is refused before its payload is read;
  // without the cap the library reserves whatever size a frame claims.
  server_.set_max_message_size(kMaxReportBytes);
  // Only strangers keep a connection open at the end; do not wait long for them.
  server_.set_close_handshake_timeout(1000);
  // A scanner never pings; answering would queue pongs for a peer that may
  // never read them.
  server_.set_ping_handler([](websocketpp::connection_hdl, std::string) { return false; });
  server_.set_tcp_post_init_handler([this](websocketpp::connection_hdl hdl) { admit(hdl); });
  server_.set_close_handler([this](websocketpp::connection_hdl hdl) { forget(hdl); });
  server_.set_fail_handler([this](websocketpp::connection_hdl hdl) { forget(hdl); });
  server_.set_message_handler(
      [this](websocketpp::connection_hdl hdl, Server::message_ptr msg) { take(hdl, msg); });
  server_.listen(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  boost::system::error_code ec;
  port_ = server_.get_local_endpoint(ec).port();
  if (ec) throw websocketpp::exception(ec.message());
  server_.start_accept();
}

// Runs once the TCP connection is accepted, before the handshake is read: a
// connection from anyone but one of our scanners costs no more than this.
void ReportServer::admit(websocketpp::connection_hdl hdl) {
  websocketpp::lib::error_code ec;
  const Server::connection_ptr con = server_.get_con_from_hdl(hdl, ec);
  if (ec) return;
  auto& socket = con->get_raw_socket();
  boost::system::error_code local_ec, remote_ec;
  const auto local = socket.local_endpoint(local_ec);
  const auto remote = socket.remote_endpoint(remote_ec);
  const int scan = local_ec || remote_ec ? 0 : identify_(local, remote);
  if (scan == 0) {
    ++refused_;
    // The handshake read that follows sees the end at once and the library
    // drops the connection.
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, local_ec);
    return;
  }
  Peer& peer = peers_[hdl];
  peer.scan = scan;
  peer.message_wait = std::make_unique<boost::asio::steady_timer>(io_, kMessageWait);
  peer.message_wait->async_wait([this, hdl](const boost::system::error_code& wait_ec) {
    const auto it = peers_.find(hdl);
    // A message taken meanwhile has dropped the timer.
    if (!wait_ec && it != peers_.end() && it->second.message_wait) reject(hdl);
  });
}

void ReportServer::take(websocketpp::connection_hdl hdl, const Server::message_ptr& msg) {
  const auto it = peers_.find(hdl);
  if (it == peers_.end()) return reject(hdl);
  it->second.message_wait.reset();  // cancels the wait
  const bool is_text = msg->get_opcode() == websocketpp::frame::opcode::text;
  if (!verdict_(it->second.scan, msg->get_payload(), is_text)) return reject(hdl);
  // A scan ends on this word rather than after its exit delay.
  websocketpp::lib::error_code ec;
  server_.send(hdl, kReportReceived, websocketpp::frame::opcode::text, ec);
}

void ReportServer::reject(websocketpp::connection_hdl hdl) {
  websocketpp::lib::error_code ec;
  server_.close(hdl, websocketpp::close::status::policy_violation, "report rejected", ec);
}

// A connection has ended; one that this end closed for a message over the
// cap is told to the run, since that is the bundle's size, not a failure of
// the connection.
void ReportServer::forget(websocketpp::connection_hdl hdl) {
  const auto it = peers_.find(hdl);
  if (it == peers_.end()) return;
  const int scan = it->second.scan;
  peers_.erase(it);
  websocketpp::lib::error_code ec;
  const Server::connection_ptr con = server_.get_con_from_hdl(hdl, ec);
  if (!ec && con->get_local_close_code() == websocketpp::close::status::message_too_big &&
      too_large_)
    too_large_(scan);
  if (closed_) closed_(scan);
}

bool ReportServer::unread(int scan) {
  for (const auto& [hdl, peer] : peers_) {
    if (peer.scan != scan) continue;
    websocketpp::lib::error_code ec;
    const Server::connection_ptr con = server_.get_con_from_hdl(hdl, ec);
    if (ec) return false;
    pollfd p{con->get_raw_socket().native_handle(), POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  return false;
}

void ReportServer::shut() {
  websocketpp::lib::error_code ec;
  if (server_.is_listening()) server_.stop_listening(ec);
  std::vector<websocketpp::connection_hdl> open;
  for (const auto& [hdl, peer] : peers_) open.push_back(hdl);
  for (const auto& hdl : open) {
    server_.close(hdl, websocketpp::close::status::going_away, "", ec);
  }
}
