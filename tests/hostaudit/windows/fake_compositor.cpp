#include "tests/hostaudit/windows/fake_compositor.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

FakeCompositor::FakeCompositor(const std::string& socket_name) {
  char folder[] = "/tmp/wayland-fake-XXXXXX";
  if (mkdtemp(folder) == nullptr) return;
  runtime_dir_ = folder;
  socket_path_ = runtime_dir_ + "/" + socket_name;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path_.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return;
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd.get(), 4) != 0) {
    return;
  }
  listen_fd_ = std::move(fd);
}

FakeCompositor::~FakeCompositor() {
  close_client();
  listen_fd_.reset();
  if (!socket_path_.empty()) unlink(socket_path_.c_str());
  if (!runtime_dir_.empty()) rmdir(runtime_dir_.c_str());
}

bool FakeCompositor::accept_client(int seconds) {
  pollfd ready{listen_fd_.get(), POLLIN, 0};
  if (!listen_fd_ || poll(&ready, 1, seconds * 1000) != 1) {
    ADD_FAILURE() << "no client connected";
    return false;
  }
  client_fd_.reset(accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return static_cast<bool>(client_fd_);
}

size_t FakeCompositor::read_exact(uint8_t* bytes, size_t size, std::vector<UniqueFd>& fds,
                                  int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  size_t done = 0;
  while (done < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{client_fd_.get(), POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) break;
    iovec data{bytes + done, size - done};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(client_fd_.get(), &message, MSG_CMSG_CLOEXEC);
    if (got <= 0) break;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
      const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
        fds.emplace_back(fd);
      }
    }
    done += static_cast<size_t>(got);
  }
  return done;
}

std::string words_hex(const std::vector<uint32_t>& words) {
  std::string text;
  for (uint32_t word : words) {
    char item[16];
    std::snprintf(item, sizeof item, "%08x ", word);
    text += item;
  }
  return text;
}

bool FakeCompositor::expect(const std::vector<uint32_t>& expected, std::vector<int>* fds) {
  std::vector<uint32_t> got(expected.size(), 0);
  std::vector<UniqueFd> received;
  const size_t size = expected.size() * 4;
  const size_t read = read_exact(reinterpret_cast<uint8_t*>(got.data()), size, received, 10);
  if (fds != nullptr) {
    for (UniqueFd& fd : received) fds->push_back(fd.release());
  }
  got.resize(read / 4);
  if (read != size || got != expected) {
    ADD_FAILURE() << "request differs\n  expected: " << words_hex(expected)
                  << "\n  received: " << words_hex(got) << (read % 4 ? "(and a part word)" : "");
    return false;
  }
  return true;
}

void FakeCompositor::send(const std::vector<uint32_t>& words) {
  send_bytes(words.data(), words.size() * 4);
}

void FakeCompositor::send_bytes(const void* bytes, size_t size) {
  const auto* cursor = static_cast<const uint8_t*>(bytes);
  while (size > 0) {
    const ssize_t sent = ::send(client_fd_.get(), cursor, size, MSG_NOSIGNAL);
    if (sent <= 0) {
      ADD_FAILURE() << "the client no longer reads";
      return;
    }
    cursor += sent;
    size -= static_cast<size_t>(sent);
  }
}

std::vector<uint8_t> FakeCompositor::read_to_end(int seconds) {
  std::vector<uint8_t> rest;
  std::vector<UniqueFd> fds;
  uint8_t byte;
  while (read_exact(&byte, 1, fds, seconds) == 1) rest.push_back(byte);
  return rest;
}

void FakeCompositor::close_client() {
  client_fd_.reset();
}

void FakeCompositor::stop_reading() {
  if (client_fd_) shutdown(client_fd_.get(), SHUT_RD);
}
