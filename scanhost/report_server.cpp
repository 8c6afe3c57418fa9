/*
 * Runs a loopback WebSocket server on the caller's io_context, so nothing is accepted or read
 * until that context runs. Each message goes to the verdict callback, whose refusal closes the
 * connection; open_ tracks the live connections for shut().
 */
#include "scanhost/report_server.h"

#include "scanhost/report_read.h"

ReportServer::ReportServer(boost::asio::io_context& io, Verdict verdict)
    : verdict_(std::move(verdict)) {
  server_.clear_access_channels(websocketpp::log::alevel::all);
  server_.clear_error_channels(websocketpp::log::elevel::all);
  server_.init_asio(&io);
  server_.set_max_message_size(kMaxReportBytes);
  // Only strangers keep a connection open at the end; do not wait long for them.
  server_.set_close_handshake_timeout(1000);
  server_.set_open_handler([this](websocketpp::connection_hdl hdl) { open_.insert(hdl); });
  server_.set_close_handler([this](websocketpp::connection_hdl hdl) { open_.erase(hdl); });
  server_.set_message_handler([this](websocketpp::connection_hdl hdl, Server::message_ptr msg) {
    const bool is_text = msg->get_opcode() == websocketpp::frame::opcode::text;
    if (!verdict_(msg->get_payload(), is_text)) {
      websocketpp::lib::error_code ec;
      server_.close(hdl, websocketpp::close::status::policy_violation, "report rejected", ec);
    }
  });
  // Port 0 lets the system choose, so the real number can be read back only after listening.
  server_.listen(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  boost::system::error_code ec;
  port_ = server_.get_local_endpoint(ec).port();
  if (ec) throw websocketpp::exception(ec.message());
  server_.start_accept();
}

void ReportServer::shut() {
  websocketpp::lib::error_code ec;
  if (server_.is_listening()) server_.stop_listening(ec);
  // Iterates over a copy, since the close handler erases from open_ and could invalidate the
  // loop's iterator.
  const auto open = open_;
  for (const auto& hdl : open) {
    server_.close(hdl, websocketpp::close::status::going_away, "", ec);
  }
}
