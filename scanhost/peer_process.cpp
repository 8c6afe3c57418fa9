/*
 * Finds the socket at the far end of a local TCP connection by searching the kernel's text tables,
 * and tells whether a given process holds a socket. tcp_peer_socket writes both endpoints the way
 * the tables print them, looks for a line carrying the pair and returns its uid and inode;
 * process_holds_socket looks for an inode among the links in a process's fd folder. Nothing is
 * kept between calls, so each answer holds only for the moment it was read.
 */
#include "scanhost/peer_process.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using boost::asio::ip::tcp;

// Words of 32 bits as the kernel prints them: the address bytes read as a
// native-order word, in upper-case hexadecimal.
std::string address_words(const unsigned char* bytes, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; i += 4) {
    std::uint32_t word;
    std::memcpy(&word, bytes + i, 4);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", word);
    text += hex;
  }
  return text;
}

// The endpoint as it appears in the IPv4 or the IPv6 table ("0100007F:9C40"),
// or nothing when that table cannot hold it.
std::optional<std::string> table_address(const tcp::endpoint& endpoint, bool ipv6) {
  boost::asio::ip::address address = endpoint.address();
  std::string words;
  if (ipv6) {
    // An IPv6 socket talking to an IPv4 address is listed under the mapped form, ::ffff:a.b.c.d.
    const auto v6 = address.is_v4()
                        ? boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4())
                        : address.to_v6();
    const auto bytes = v6.to_bytes();
    words = address_words(bytes.data(), bytes.size());
  } else {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    }
    if (!address.is_v4()) return std::nullopt;
    const auto bytes = address.to_v4().to_bytes();
    words = address_words(bytes.data(), bytes.size());
  }
  char port[6];
  // Unlike the address, the port is printed in plain numeric order: 40000 gives "9C40".
  std::snprintf(port, sizeof port, "%04X", endpoint.port());
  return words + ":" + port;
}

std::optional<std::string> file_read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<TcpSocketEntry> tcp_table_find(const std::string& table, bool ipv6,
                                             const tcp::endpoint& local,
                                             const tcp::endpoint& remote) {
  const auto local_text = table_address(local, ipv6);
  const auto remote_text = table_address(remote, ipv6);
  if (!local_text || !remote_text) return std::nullopt;
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, line_local, line_remote, state, queues, timer, retransmits;
    unsigned long long uid = 0, timeout = 0, inode = 0;
    // A line too short to compare is skipped, but one that matches and then fails to parse ends
    // the search.
    if (!(fields >> slot >> line_local >> line_remote)) continue;
    if (line_local != *local_text || line_remote != *remote_text) continue;
    // The queue and timer columns are pairs joined by a colon, so each reads as one word.
    if (!(fields >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      return std::nullopt;
    }
    // A socket no longer held by any process (closing, or waiting out its
    // time) has inode 0; it cannot be the peer of a live connection.
    if (inode == 0) continue;
    return TcpSocketEntry{static_cast<uid_t>(uid), inode};
  }
  return std::nullopt;
}

std::optional<TcpSocketEntry> tcp_peer_socket(const tcp::endpoint& near_local,
                                              const tcp::endpoint& near_remote) {
  if (const auto v4 = file_read("/proc/net/tcp")) {
    // The endpoints are swapped because the far socket's local address is our remote one.
    if (const auto found = tcp_table_find(*v4, false, near_remote, near_local)) return found;
  }
  if (const auto v6 = file_read("/proc/net/tcp6")) {
    if (const auto found = tcp_table_find(*v6, true, near_remote, near_local)) return found;
  }
  return std::nullopt;
}

bool process_holds_socket(pid_t pid, std::uint64_t inode) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;  // gone, or not ours to look at
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char target[64];
    const std::string link = folder + "/" + entry->d_name;
    // readlink adds no terminator, so the comparison uses `n`; a target that fills the buffer may
    // be cut short and is skipped.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) continue;
    if (wanted.compare(0, std::string::npos, target, static_cast<std::size_t>(n)) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}
