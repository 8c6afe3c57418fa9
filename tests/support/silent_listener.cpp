#include "tests/support/silent_listener.h"

#include <memory>

namespace asio = boost::asio;
using asio::ip::tcp;

SilentListener::SilentListener()
    : acceptor_(loop_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  port_ = acceptor_.local_endpoint().port();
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
    accept_next();
  });
}

uint16_t unused_port() {
  asio::io_context loop;
  tcp::acceptor acceptor(loop, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}
