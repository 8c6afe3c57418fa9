/*
 * Listens on a loopback port and holds every accepted connection open without answering, for
 * testing how a client copes with silence. A background thread runs the accept loop.
 */
#include "tests/support/silent_listener.h"

#include <memory>

namespace asio = boost::asio;
using asio::ip::tcp;

SilentListener::SilentListener()
    : acceptor_(loop_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  port_ = acceptor_.local_endpoint().port();
  // An accept must be pending before the thread starts, since run returns at once when it has no
  // work.
  accept_next();
  thread_ = std::thread([this] { loop_.run(); });
}

SilentListener::~SilentListener() {
  loop_.stop();
  thread_.join();
}

void SilentListener::accept_next() {
  acceptor_.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
    if (error) return;
    held_.push_back(std::move(socket));  // keep it open, read nothing, write nothing
    connected_ = true;
    accept_next();
  });
}

bool SilentListener::wait_connection(std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // The flag is not reset, so an earlier connection also counts.
  while (!connected_) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

uint16_t unused_port() {
  asio::io_context loop;
  tcp::acceptor acceptor(loop, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // The acceptor closes on return, so nothing reserves the port afterwards.
  return acceptor.local_endpoint().port();
}
