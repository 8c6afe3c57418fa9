// Finding the process at the far end of a TCP connection: the kernel's socket
// tables read right, and a real loopback connection traced to this process.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>

#include "scanhost/reports/peer_process.h"
#include "tests/support/temp_dir.h"

namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

TEST(PeerProcess, FindsTheSocketLineOfAConnection) {
  // As the kernel prints it: 127.0.0.1 is 0100007F, ports in hexadecimal.
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      // The listener: same local address, no remote one.
      "   0: 0100007F:9C40 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 "
      "       0 111 1 0000000000000000 100 0 0 10 0\n"
      // An earlier connection with the same addresses, closed: no inode.
      "   1: 0100007F:D431 0100007F:9C40 06 00000000:00000000 03:00000F7B 00000000     0 "
      "       0 0 3 0000000000000000\n"
      // The connection's far end, and the near end (addresses swapped).
      "   2: 0100007F:D431 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000 "
      "       0 222 1 0000000000000000 20 4 30 10 -1\n"
      "   3: 0100007F:9C40 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000 "
      "       0 333 1 0000000000000000 20 4 30 10 -1\n";
  const std::string v6 =
      "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0000000000000000FFFF00000100007F:D432 0000000000000000FFFF00000100007F:9C40 01 "
      "00000000:00000000 00:00000000 00000000  1001        0 444 1 0000000000000000 20 4 0 10 "
      "-1\n";
  const tcp::endpoint server(make_address("127.0.0.1"), 40000);
  const tcp::endpoint client(make_address("127.0.0.1"), 54321);
  const tcp::endpoint other_client(make_address("127.0.0.1"), 54322);
  const tcp::endpoint mapped_client(make_address("::ffff:127.0.0.1"), 54321);
  struct Case {
    const char* what;
    const std::string& table;
    bool ipv6;
    tcp::endpoint local, remote;
    bool found;
    uid_t uid;
    std::uint64_t inode;
  };
  const Case cases[] = {
      {"far end, past the closed one", v4, false, client, server, true, 1000, 222},
      {"near end", v4, false, server, client, true, 1000, 333},
      {"an IPv4-mapped address in the IPv4 table", v4, false, mapped_client, server, true, 1000,
       222},
      {"no such connection", v4, false, server, other_client, false, 0, 0},
      {"an IPv4 socket in the IPv6 table", v6, true, other_client, server, true, 1001, 444},
      {"not in the IPv6 table", v6, true, client, server, false, 0, 0},
      {"column titles only", "  sl  local_address rem_address\n", false, client, server, false, 0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto entry = tcp_table_find(c.table, c.ipv6, c.local, c.remote);
    ASSERT_EQ(entry.has_value(), c.found);
    if (!entry) continue;
    EXPECT_EQ(entry->uid, c.uid);
    EXPECT_EQ(entry->inode, c.inode);
  }
}

// A real connection: the far end found from the near end's addresses is the
// client's socket, held by this process until it is closed.
TEST(PeerProcess, TracesALoopbackConnectionToItsProcess) {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(make_address("127.0.0.1"), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket accepted(io);
  acceptor.accept(accepted);

  struct stat client_stat, accepted_stat;
  ASSERT_EQ(::fstat(client.native_handle(), &client_stat), 0);
  ASSERT_EQ(::fstat(accepted.native_handle(), &accepted_stat), 0);
  // The kernel's answer for each end, as the tables have them.
  const auto asked = tcp_socket_ask(client.local_endpoint(), client.remote_endpoint());
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->inode, client_stat.st_ino);
  const auto asked_near = tcp_socket_ask(accepted.local_endpoint(), accepted.remote_endpoint());
  ASSERT_TRUE(asked_near.has_value());
  EXPECT_EQ(asked_near->inode, accepted_stat.st_ino);
  const auto table = tcp_table_find(file_read("/proc/net/tcp"), false, client.local_endpoint(),
                                    client.remote_endpoint());
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->inode, client_stat.st_ino);
  EXPECT_EQ(table->uid, ::geteuid());

  const auto peer = tcp_peer_socket(accepted.local_endpoint(), accepted.remote_endpoint());
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(peer->inode, client_stat.st_ino);
  EXPECT_EQ(peer->uid, ::geteuid());
  EXPECT_TRUE(process_holds_socket(::getpid(), peer->inode));
  // The parent holds no socket of ours; a process that does not exist, none.
  EXPECT_FALSE(process_holds_socket(::getppid(), peer->inode));
  EXPECT_FALSE(process_holds_socket(0x3FFFFFFF, peer->inode));

  const auto client_end = client.local_endpoint();
  client.close();
  EXPECT_FALSE(process_holds_socket(::getpid(), peer->inode));
  // Closed: no process holds the far end any more.
  EXPECT_FALSE(tcp_socket_ask(client_end, accepted.local_endpoint()).has_value());
  EXPECT_FALSE(tcp_peer_socket(accepted.local_endpoint(), client_end).has_value());
}

}  // namespace
