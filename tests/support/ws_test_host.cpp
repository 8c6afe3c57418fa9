#include "tests/support/ws_test_host.h"

#include <stdexcept>

WsTestHost::WsTestHost(Options options) : options_(std::move(options)) {
  server_.clear_access_channels(websocketpp::log::alevel::all);
  server_.clear_error_channels(websocketpp::log::elevel::all);
  server_.init_asio();
  server_.set_reuse_addr(true);

  server_.set_open_handler([this](websocketpp::connection_hdl connection) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++opened_;
    }
    if (options_.close_on_open) {
      websocketpp::lib::error_code ignored;
      server_.close(connection, options_.close_code, "", ignored);
    }
    // The host's only thread is busy: nothing is read meanwhile.
    std::this_thread::sleep_for(options_.read_pause);
    for (const auto& greeting : options_.greetings) {
      websocketpp::lib::error_code ignored;
      server_.send(connection, greeting, websocketpp::frame::opcode::text, ignored);
    }
  });
  server_.set_message_handler(
      [this](websocketpp::connection_hdl connection, server_type::message_ptr message) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          messages_.push_back(
              {message->get_payload(), message->get_opcode() == websocketpp::frame::opcode::text});
        }
        arrived_.notify_all();
        if (!options_.answer.empty()) {
          websocketpp::lib::error_code ignored;
          server_.send(connection, options_.answer,
                       options_.answer_binary ? websocketpp::frame::opcode::binary
                                              : websocketpp::frame::opcode::text,
                       ignored);
        }
        if (options_.close_after_receive) {
          websocketpp::lib::error_code ignored;
          server_.close(connection, options_.close_code, "done", ignored);
        }
      });

  server_.listen(
      boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), options_.port));
  websocketpp::lib::asio::error_code error;
  port_ = server_.get_local_endpoint(error).port();
  if (error) throw std::runtime_error("test host: no local port: " + error.message());
  server_.start_accept();
  thread_ = std::thread([this] { server_.run(); });
}

WsTestHost::~WsTestHost() {
  // Stopping makes run() return, which the join waits for; destroying a thread that is still
  // joinable would end the program.
  server_.stop();
  thread_.join();
}

std::optional<WsTestHost::Message> WsTestHost::wait_message(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers a message that came before this call as well as spurious wake-ups. The
  // message is not removed, so a repeated call returns the same first one.
  if (!arrived_.wait_for(lock, timeout, [this] { return !messages_.empty(); })) return std::nullopt;
  return messages_.front();
}

std::vector<WsTestHost::Message> WsTestHost::messages() {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

int WsTestHost::connections_opened() {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_;
}
