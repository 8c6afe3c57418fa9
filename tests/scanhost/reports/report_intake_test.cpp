// The intake of a run's reports, without a port: which message of which scan
// is taken, what a scan's collect gives, and which scan a connection made by
// this very process is named.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "scanhost/reports/report_intake.h"

namespace {

std::string report(int request, const std::string& token) {
  return "{\"Request\":" + std::to_string(request) + ",\"Token\":\"" + token + "\",\"Plugins\":[]}";
}

TEST(ReportIntake, EachScanHasItsOwnReportTakenOnce) {
  const std::string a(32, 'a');
  const std::string b(32, 'b');
  ReportIntake intake;
  std::vector<int> taken;
  intake.on_taken([&taken](int request) { taken.push_back(request); });
  intake.expect(1, 1001, a);
  intake.expect(2, 1002, b);
  struct Step {
    const char* what;
    int request;  // the scan the message's connection was named
    std::string payload;
    bool is_text;
    bool accepted;
  };
  const Step steps[] = {
      // Scan 2's report sent on scan 1's connection.
      {"another scan's report", 1, report(2, b), true, false},
      // Scan 1's request with scan 2's token.
      {"another scan's token", 1, report(1, b), true, false},
      {"the report as a binary message", 1, report(1, a), false, false},
      {"its own report", 1, report(1, a), true, true},
      {"the same report once more", 1, report(1, a), true, false},
      {"the other scan's own report", 2, report(2, b), true, true},
      // A scan never registered: no expectation to match.
      {"a connection of no scan", 3, report(3, a), true, false},
  };
  std::size_t rejected = 0;
  for (const auto& s : steps) {
    EXPECT_EQ(intake.take(s.request, s.payload, s.is_text), s.accepted) << s.what;
    if (!s.accepted) ++rejected;
  }
  EXPECT_EQ(taken, (std::vector<int>{1, 2}));
  EXPECT_EQ(intake.rejected(), rejected);

  intake.too_large(2);
  const ReportIntake::Delivery first = intake.collect(1);
  EXPECT_TRUE(first.has_report);
  EXPECT_FALSE(first.too_large);
  EXPECT_EQ(first.report.at("Request"), 1);
  const ReportIntake::Delivery second = intake.collect(2);
  EXPECT_TRUE(second.has_report);
  EXPECT_TRUE(second.too_large);
  // A collected scan is forgotten: its report comes in vain.
  EXPECT_FALSE(intake.collect(1).has_report);
  EXPECT_FALSE(intake.take(1, report(1, a), true));
  EXPECT_EQ(taken.size(), 2u);
}

// This process makes the connection, so it is the scan's process; each scan
// is named for one connection only, and not once its process has exited.
TEST(ReportIntake, AConnectionIsNamedForTheScanWhoseProcessHoldsIt) {
  using boost::asio::ip::tcp;
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const auto connect = [&] {
    auto client = std::make_unique<tcp::socket>(io);
    client->connect(acceptor.local_endpoint());
    auto near = std::make_unique<tcp::socket>(io);
    acceptor.accept(*near);
    return std::make_pair(std::move(client), std::move(near));
  };
  ReportIntake intake;
  intake.expect(1, ::getpid() == 1 ? 2 : 1, "t");  // a process that holds nothing of ours
  intake.expect(2, ::getpid(), "t");
  intake.expect(3, ::getpid(), "t");
  const auto first = connect();
  EXPECT_EQ(intake.identify(first.second->local_endpoint(), first.second->remote_endpoint()), 2);
  // Scan 2 has had its one connection; scan 3 is next.
  const auto second = connect();
  EXPECT_EQ(intake.identify(second.second->local_endpoint(), second.second->remote_endpoint()), 3);
  // A scan whose process has gone is never named, even for a connection
  // its number holds.
  intake.expect(4, ::getpid(), "t");
  intake.exited(4);
  const auto third = connect();
  EXPECT_EQ(intake.identify(third.second->local_endpoint(), third.second->remote_endpoint()), 0);
}

}  // namespace
