#pragma once
// Which process is at the other end of a TCP connection on this machine.
// Anyone who learns a scanner's token could send its report; only the
// scanner's own process holds the socket the connection was made from.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>

struct TcpSocketEntry {
  uid_t uid = 0;
  std::uint64_t inode = 0;
};

// The socket of a /proc/net/tcp table (`ipv6`: of /proc/net/tcp6) whose local
// and remote addresses are the given endpoints. Nothing when no line of a
// socket still held by a process matches, or the matching line is malformed.
std::optional<TcpSocketEntry> tcp_table_find(const std::string& table, bool ipv6,
                                             const boost::asio::ip::tcp::endpoint& local,
                                             const boost::asio::ip::tcp::endpoint& remote);

// Asks the kernel (sock_diag) for the TCP socket, IPv4 or IPv6 (an IPv6
// socket may reach an IPv4 listener), whose local address is `local` and
// whose remote address is `remote`. Nothing when there is none that a
// process holds, or when the kernel cannot answer such questions.
std::optional<TcpSocketEntry> tcp_socket_ask(const boost::asio::ip::tcp::endpoint& local,
                                             const boost::asio::ip::tcp::endpoint& remote);

// The socket at the far end of the connection seen here from `near_local` to
// `near_remote`: the system's socket whose local address is `near_remote` and
// whose remote address is `near_local`. Asked of the kernel; read from
// /proc/net/tcp and /proc/net/tcp6 instead when the kernel cannot answer
// (it cannot find the near end either). Nothing when there is no such socket.
std::optional<TcpSocketEntry> tcp_peer_socket(const boost::asio::ip::tcp::endpoint& near_local,
                                              const boost::asio::ip::tcp::endpoint& near_remote);

// Whether process `pid` has a descriptor open on the socket with that inode.
bool process_holds_socket(pid_t pid, std::uint64_t inode);
