#include "scanhost/reports/report_intake.h"

#include <unistd.h>

#include <optional>

#include "scanhost/reports/peer_process.h"
#include "scanhost/reports/report_check.h"

void ReportIntake::listen(boost::asio::io_context& io) {
  server_ = std::make_unique<ReportServer>(
      io, [this](const auto& local, const auto& remote) { return identify(local, remote); },
      [this](int request, const std::string& payload, bool is_text) {
        return take(request, payload, is_text);
      });
  server_->on_too_large([this](int request) { too_large(request); });
  server_->on_closed([this](int request) { closed(request); });
}

void ReportIntake::expect(int request, pid_t pid, std::string token) {
  Expected& scan = scans_[request];
  scan.expectation.request = request;
  scan.expectation.token = std::move(token);
  scan.pid = pid;
}

void ReportIntake::exited(int request) {
  const auto it = scans_.find(request);
  if (it != scans_.end()) it->second.exited = true;
}

// The check runs when the connection is accepted, before its handshake: the
// scanner is then waiting for the handshake's answer (for up to 5 s) and
// cannot have exited, whereas by the time its report has been read it may
// have (it exits once its report is written and its exit delay has passed).
// A process of ours is never reaped before exited() says so, so its number
// cannot have passed to another process.
int ReportIntake::identify(const boost::asio::ip::tcp::endpoint& local,
                           const boost::asio::ip::tcp::endpoint& remote) {
  const auto peer = tcp_peer_socket(local, remote);
  // Another user's socket is no scanner of ours; spare the search.
  if (!peer || peer->uid != ::geteuid()) return 0;
  for (auto& [request, scan] : scans_) {
    if (scan.exited || scan.connected) continue;
    if (process_holds_socket(scan.pid, peer->inode)) {
      scan.connected = true;
      return request;
    }
  }
  return 0;
}

bool ReportIntake::take(int request, const std::string& payload, bool is_text) {
  auto claim = is_text ? report_read(payload) : std::nullopt;
  const auto it = scans_.find(request);
  Expected* scan = it != scans_.end() ? &it->second : nullptr;
  if (!report_accept(claim, scan ? &scan->expectation : nullptr)) {
    ++rejected_;
    return false;
  }
  scan->expectation.has_report = true;
  scan->delivery.has_report = true;
  scan->delivery.report = std::move(claim->report);
  if (taken_) taken_(request);
  return true;
}

void ReportIntake::too_large(int request) {
  const auto it = scans_.find(request);
  if (it != scans_.end()) it->second.delivery.too_large = true;
}

void ReportIntake::closed(int request) {
  const auto it = scans_.find(request);
  if (it == scans_.end()) return;
  it->second.closed = true;
  if (closed_) closed_(request);
}

ReportIntake::Connection ReportIntake::connection(int request) const {
  const auto it = scans_.find(request);
  if (it == scans_.end() || !it->second.connected) return Connection::kNone;
  return it->second.closed ? Connection::kEnded : Connection::kOpen;
}

bool ReportIntake::unread(int request) {
  return server_ && connection(request) == Connection::kOpen && server_->unread(request);
}

ReportIntake::Delivery ReportIntake::collect(int request) {
  const auto it = scans_.find(request);
  if (it == scans_.end()) return {};
  Delivery delivery = std::move(it->second.delivery);
  scans_.erase(it);
  return delivery;
}

void ReportIntake::shut() {
  if (server_) server_->shut();
}
