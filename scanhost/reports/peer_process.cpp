#include "scanhost/reports/peer_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>

#include "common/fd_io.h"
#include "common/unique_fd.h"

namespace {

using boost::asio::ip::tcp;
namespace ip = boost::asio::ip;

// The address as IPv4 bytes (an IPv4-mapped IPv6 address too); nothing for
// any other IPv6 address.
std::optional<ip::address_v4::bytes_type> v4_bytes(const ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_bytes();
  if (address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6()).to_bytes();
  }
  return std::nullopt;
}

// The address as IPv6 bytes, an IPv4 one mapped.
ip::address_v6::bytes_type v6_bytes(const ip::address& address) {
  if (address.is_v6()) return address.to_v6().to_bytes();
  return ip::make_address_v6(ip::v4_mapped, address.to_v4()).to_bytes();
}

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
  std::string words;
  if (ipv6) {
    const auto bytes = v6_bytes(endpoint.address());
    words = address_words(bytes.data(), bytes.size());
  } else {
    const auto bytes = v4_bytes(endpoint.address());
    if (!bytes) return std::nullopt;
    words = address_words(bytes->data(), bytes->size());
  }
  char port[6];
  std::snprintf(port, sizeof port, "%04X", endpoint.port());
  return words + ":" + port;
}

// How the kernel answered a question about one socket.
enum class Answer { kFound, kAbsent, kUnavailable };

// Asks the kernel (sock_diag) for the TCP socket whose local address is
// `local` and whose remote address is `remote`, in the given family. A direct
// question: its cost does not grow with the number of sockets, unlike a read
// of /proc/net/tcp.
Answer diag_ask(int family, const tcp::endpoint& local, const tcp::endpoint& remote,
                TcpSocketEntry& entry) {
  inet_diag_req_v2 request{};
  request.sdiag_family = static_cast<__u8>(family);
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = ~0u;
  request.id.idiag_sport = htons(local.port());
  request.id.idiag_dport = htons(remote.port());
  request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (family == AF_INET) {
    const auto src = v4_bytes(local.address());
    const auto dst = v4_bytes(remote.address());
    if (!src || !dst) return Answer::kAbsent;
    std::memcpy(request.id.idiag_src, src->data(), src->size());
    std::memcpy(request.id.idiag_dst, dst->data(), dst->size());
  } else {
    const auto src = v6_bytes(local.address());
    const auto dst = v6_bytes(remote.address());
    std::memcpy(request.id.idiag_src, src.data(), src.size());
    std::memcpy(request.id.idiag_dst, dst.data(), dst.size());
  }

  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.body = request;

  const UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd) return Answer::kUnavailable;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  Answer answer = Answer::kUnavailable;
  if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) == static_cast<ssize_t>(sizeof message)) {
    alignas(nlmsghdr) char reply[8192];
    const ssize_t n = ::recv(fd.get(), reply, sizeof reply, 0);
    const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
    if (n >= static_cast<ssize_t>(sizeof(nlmsghdr)) && NLMSG_OK(header, static_cast<unsigned>(n))) {
      if (header->nlmsg_type == NLMSG_ERROR) {
        answer = Answer::kAbsent;  // told apart from a missing handler by the caller
      } else if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                 header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        // The lookup may fall back to a listening socket; only the very
        // connection counts. A socket no process holds has inode 0.
        const bool same = found->id.idiag_sport == request.id.idiag_sport &&
                          found->id.idiag_dport == request.id.idiag_dport &&
                          std::memcmp(found->id.idiag_src, request.id.idiag_src,
                                      sizeof request.id.idiag_src) == 0 &&
                          std::memcmp(found->id.idiag_dst, request.id.idiag_dst,
                                      sizeof request.id.idiag_dst) == 0;
        answer = same && found->idiag_inode != 0 ? Answer::kFound : Answer::kAbsent;
        entry.uid = found->idiag_uid;
        entry.inode = found->idiag_inode;
      }
    }
  }
  return answer;
}

// Read with plain calls: a stream would throw on a failed read.
std::optional<std::string> file_read(const char* path) {
  const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  if (!fd_read_all(fd.get(), std::numeric_limits<std::size_t>::max(), text)) return std::nullopt;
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
    if (!(fields >> slot >> line_local >> line_remote)) continue;
    if (line_local != *local_text || line_remote != *remote_text) continue;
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

std::optional<TcpSocketEntry> tcp_socket_ask(const tcp::endpoint& local,
                                             const tcp::endpoint& remote) {
  TcpSocketEntry entry;
  for (const int family : {AF_INET, AF_INET6}) {
    if (diag_ask(family, local, remote, entry) == Answer::kFound) return entry;
  }
  return std::nullopt;
}

std::optional<TcpSocketEntry> tcp_peer_socket(const tcp::endpoint& near_local,
                                              const tcp::endpoint& near_remote) {
  // The far end as the kernel sees it: an IPv4 socket, or an IPv6 one that
  // reached the IPv4 listener. When the kernel finds neither but does find
  // the near end, it can answer and the far end is gone; when it cannot find
  // the near end either, sock_diag is of no use here and the tables are read.
  if (const auto far = tcp_socket_ask(near_remote, near_local)) return far;
  if (tcp_socket_ask(near_local, near_remote)) return std::nullopt;
  if (const auto v4 = file_read("/proc/net/tcp")) {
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
