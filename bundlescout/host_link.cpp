#include "bundlescout/host_link.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/steady_timer.hpp>

#include "bundlescout/deadline_watchdog.h"
#include "scanner_contract/scanner_contract.h"

HostLink::HostLink(int32_t port) : client(loop), port_(port) {
  client.on_open.connect([this] {
    link_open = true;
    try_send();
  });
  client.on_fail.connect([this] { socket_error(); });
  client.on_close.connect([this] { closed(); });
  client.on_text = [this](const std::string& text) { answered(text, true); };
}

void HostLink::deliver(std::string text) {
  report = std::move(text);
  report_ready = true;
  client.connect(fmt::format("ws://127.0.0.1:{}", port_));
  try_send();
}

void HostLink::end_on_receipt() {
  client.on_text = [this](const std::string& text) { answered(text, false); };
}

void HostLink::answered(const std::string& text, bool any_text) {
  if (link_open && report_ready && (any_text || text == kReportReceived)) {
    exit_once_sent(std::chrono::steady_clock::now());
  }
}

void HostLink::try_send() {
  if (!link_open || !report_ready) return;
  // send reports the library's own errors through an error code, but it still
  // allocates (a copy of the report, the frame) and seeds its masking keys
  // from std::random_device, and either can throw: end with the socket-error
  // line rather than let the exception end the process some other way.
  try {
    client.send(report);
  } catch (...) {
    socket_error();
  }
  // The loop gets the exit delay to pass the message on, then the process ends
  // and the system closes the socket.
  exit_once_sent(steady_expiry(std::chrono::steady_clock::now(), kScannerExitDelay));
}

// A report still being written when the delay ends (a large one, or a host
// that reads slowly) would be cut off by the exit: wait for the write to end
// instead, or for the deadline, which then ends the run with the timeout line.
void HostLink::exit_once_sent(std::chrono::steady_clock::time_point at) {
  auto delay = std::make_shared<boost::asio::steady_timer>(loop);
  delay->expires_at(at);
  delay->async_wait([this, delay](const boost::system::error_code&) {
    if (!client.sent()) {
      exit_once_sent(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
      return;
    }
    report_exit();
  });
}

void HostLink::report_exit() const {
  std::_Exit(report.empty() ? 1 : 0);
}

// The close frame of a host that has read the report ends the run as its
// answer would; a close before the report was written in full, or one that
// an error cut short, is a lost report.
void HostLink::closed() {
  if (report_sent() && client.closed_after_sent()) report_exit();
  socket_error();
}

void HostLink::socket_error() {
  fmt::print(stderr, kSocketErrorPattern, tag);
  std::fflush(stderr);
  std::_Exit(1);
}
