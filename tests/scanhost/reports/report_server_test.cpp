// The report server's own bounds, met by a peer it serves: pings go
// unanswered, a report taken is acknowledged, and a frame larger than a
// report may be is refused unread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "scanhost/reports/report_check.h"
#include "scanhost/reports/report_server.h"
#include "scanner_contract/scanner_contract.h"

namespace {

// A client socket written by hand, so that it can send what no WebSocket
// library would.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{0, 500000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }

  bool handshake() {
    send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    std::string response;
    while (response.find("\r\n\r\n") == std::string::npos) {
      const std::string more = receive();
      if (more.empty()) return false;
      response += more;
    }
    return connected_ && response.compare(0, 12, "HTTP/1.1 101") == 0;
  }
  // A masked frame (masking key 0) with the given first byte, announcing
  // `size` bytes and carrying `payload`.
  void send_frame(unsigned char first, std::uint64_t size, const std::string& payload) {
    std::string frame(1, static_cast<char>(first));
    if (size < 126) {
      frame += static_cast<char>(0x80 | size);
    } else {
      frame += static_cast<char>(0x80 | 127);
      for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>(size >> shift);
    }
    send(frame + std::string(4, '\0') + payload);
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // What arrives within 500 ms; empty when nothing does or the peer closed.
  std::string receive() {
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The server's unmasked text frame that tells a scanner its report arrived.
std::string received_frame() {
  const std::string word = kReportReceived;
  return std::string(1, '\x81') + static_cast<char>(word.size()) + word;
}

class ReportServerBounds : public ::testing::Test {
 protected:
  ReportServerBounds()
      : server_(
            io_, [](const auto&, const auto&) { return 7; },
            [this](int scan, const std::string& payload, bool) {
              if (scan == 7) last_ = payload;
              ++messages_;
              return payload != "not a report";
            }) {
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ReportServerBounds() override {
    io_.stop();
    thread_.join();
  }

  boost::asio::io_context io_;
  ReportServer server_;
  std::atomic<int> messages_{0};
  std::string last_;
  std::thread thread_;
};

TEST_F(ReportServerBounds, AnswersNoPing) {
  RawClient client(server_.port());
  ASSERT_TRUE(client.handshake());
  client.send_frame(0x89, 4, "ping");  // a ping
  client.send_frame(0x81, 2, "{}");    // a text message after it
  // No pong before the word that the report arrived, nor after it in 500 ms.
  EXPECT_EQ(client.receive(), received_frame());
  EXPECT_EQ(client.receive(), "");
  EXPECT_EQ(messages_, 1);
  EXPECT_EQ(last_, "{}");
}

// The scanner is told that its report arrived once the report is taken, and
// only then: a message refused gets the connection closed instead.
TEST_F(ReportServerBounds, TellsTheScannerItsReportArrivedOnlyOnceTaken) {
  struct Case {
    const char* what;
    std::string message;
    bool taken;
  } cases[] = {
      {"a report", "{}", true},
      {"refused", "not a report", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(server_.port());
    ASSERT_TRUE(client.handshake());
    client.send_frame(0x81, c.message.size(), c.message);
    const std::string answer = client.receive();
    if (c.taken) {
      EXPECT_EQ(answer, received_frame());
    } else {
      ASSERT_FALSE(answer.empty());
      EXPECT_EQ(static_cast<unsigned char>(answer[0]), 0x88);  // a close frame
    }
  }
}

TEST_F(ReportServerBounds, RefusesAFrameLargerThanAReportMayBe) {
  RawClient client(server_.port());
  ASSERT_TRUE(client.handshake());
  client.send_frame(0x81, kMaxReportBytes + 1, "{");
  // The connection is closed with "message too big" (1009) at once.
  const std::string close = client.receive();
  ASSERT_GE(close.size(), 4u);
  EXPECT_EQ(static_cast<unsigned char>(close[0]), 0x88);
  EXPECT_EQ(close.substr(2, 2), std::string("\x03\xF1", 2));
  EXPECT_EQ(messages_, 0);
}

}  // namespace
