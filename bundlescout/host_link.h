#pragma once
// The scanner's WebSocket link to the host: sending the report and ending the process.

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/io_context.hpp>

#include "net/websocket_client.h"

// The scanner's link to the host application's WebSocket server on
// 127.0.0.1. It sends the report once it has been delivered and the
// connection is open, and it ends the process: 500 ms after the send or once
// the report is written, whichever is later; sooner, once it is written,
// when the host answers the report with a text message (any text, unless
// `end_on_receipt` asks for kReportReceived) or closes the connection
// normally after it; at once, with the socket-error line, when the
// connection fails or closes otherwise.
class HostLink {
 public:
  explicit HostLink(int32_t port);

  // Takes the report and starts connecting; called once, by the scan job. The
  // connection is attempted only now, so that a long scan cannot run out the
  // connection's stage time limits while it waits for the event loop.
  void deliver(std::string text);
  // A served scan keeps to its host's word: from now on only kReportReceived,
  // of the host's text messages, ends the process before the exit delay.
  void end_on_receipt();
  // Sends the report once both the connection is open and the report is there.
  void try_send();
  // Writes the socket-error line and ends the process with status 1.
  [[noreturn]] void socket_error();
  // The close of the connection: the end of the run when the host closed it
  // normally once the report was written, else the socket error.
  [[noreturn]] void closed();
  // Whether the report has been handed to the open connection and written.
  bool report_sent() const { return link_open && report_ready && client.sent(); }

  // Declared first: destroyed last, after the client that runs on it.
  boost::asio::io_context loop;
  velmor::net::websocket_client client;
  bool link_open = false;
  bool report_ready = false;
  std::string report;
  std::string tag;

 private:
  // A text message from the host: once the report has gone out, the host
  // has it, and the run ends as soon as it is written.
  void answered(const std::string& text, bool any_text);
  // Ends the process at `at`, or later once the report is written.
  void exit_once_sent(std::chrono::steady_clock::time_point at);
  // Ends the process with the report's status: 0, or 1 for an empty report.
  [[noreturn]] void report_exit() const;

  int32_t port_;
};
