#pragma once
// The reports of a run's scans: which scan a connection to the report port
// belongs to, whether a message on it is that scan's report, and the report
// once taken. The run registers each scan it starts and is told when a
// report has been taken; it knows nothing of sockets.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "scanhost/reports/report_check.h"
#include "scanhost/reports/report_server.h"

class ReportIntake {
 public:
  // What came for one scan.
  struct Delivery {
    bool has_report = false;
    bool too_large = false;  // a message was refused for its size
    nlohmann::ordered_json report;
  };

  ReportIntake() = default;
  ReportIntake(const ReportIntake&) = delete;
  ReportIntake& operator=(const ReportIntake&) = delete;

  // Called with the scan whose report has just been taken.
  void on_taken(std::function<void(int request)> taken) { taken_ = std::move(taken); }

  // Called with the scan whose connection has ended, after all it carried.
  void on_closed(std::function<void(int request)> closed) { closed_ = std::move(closed); }

  // Listens on 127.0.0.1 for the scanners' connections (see ReportServer)
  // and answers its questions from here. Without it, messages come only
  // through take(). Throws websocketpp::exception when it cannot listen.
  void listen(boost::asio::io_context& io);

  // The port scanners report to; 0 before listen().
  std::uint16_t port() const { return server_ ? server_->port() : 0; }

  // A scan has started: its scanner is process `pid`, and its report must
  // carry its request and `token`.
  void expect(int request, pid_t pid, std::string token);

  // The scan's process is gone: no connection of it can come any more, and
  // its number may pass to another process.
  void exited(int request);

  // The scan whose scanner holds the far end of a new connection (0: none).
  int identify(const boost::asio::ip::tcp::endpoint& local,
               const boost::asio::ip::tcp::endpoint& remote);

  // Whether a message on a connection of `request` is that scan's report;
  // a report taken is kept for collect(), anything else is counted rejected.
  bool take(int request, const std::string& payload, bool is_text);

  // A message on a connection of `request` was refused for its size.
  void too_large(int request);

  // The connection of `request` has ended.
  void closed(int request);

  // The scan's connection: none accepted yet, open, or ended after all it
  // carried. A report on an open one may still be on its way, even after its
  // scanner has exited.
  enum class Connection { kNone, kOpen, kEnded };
  Connection connection(int request) const;

  // Whether the scan's open connection holds bytes, or its end, that the
  // loop has yet to read.
  bool unread(int request);

  // What came for the scan, which is forgotten from then on.
  Delivery collect(int request);

  // Messages refused as not a verified report.
  std::size_t rejected() const { return rejected_; }

  // Stops listening and closes every open connection.
  void shut();

 private:
  struct Expected {
    ReportExpectation expectation;  // its request, token and whether its report came
    pid_t pid = -1;
    bool connected = false;  // its process has made its one connection
    bool closed = false;     // and that connection has ended
    bool exited = false;
    Delivery delivery;
  };

  std::map<int, Expected> scans_;  // by request
  std::function<void(int request)> taken_;
  std::function<void(int request)> closed_;
  std::unique_ptr<ReportServer> server_;
  std::size_t rejected_ = 0;
};
