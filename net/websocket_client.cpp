#include "net/websocket_client.h"

#include <utility>

#include "common/utf8.h"

namespace velmor::net {

websocket_client::websocket_client(boost::asio::io_context& loop) {
  client_init();
  endpoint_->init_asio(&loop);
}

websocket_client::~websocket_client() {
  if (open_) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Passing an error code keeps a failed close from throwing out of the destructor.
    websocketpp::lib::error_code ignored;
    endpoint_->close(connection_, websocketpp::close::status::normal, "", ignored);
    endpoint_->stop();
    open_ = false;
  }
}

void websocket_client::client_init() {
  endpoint_ = std::make_shared<endpoint_type>();
  endpoint_->clear_access_channels(websocketpp::log::alevel::all);
  endpoint_->clear_error_channels(websocketpp::log::elevel::all);

  // The handlers hold the endpoint weakly: the endpoint owns them, and an
  // event that arrives after the endpoint is gone must do nothing.
  std::weak_ptr<endpoint_type> weak = endpoint_;
  endpoint_->set_open_handler([this, weak](websocketpp::connection_hdl) {
    if (!weak.lock()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    on_open.raise();
  });
  endpoint_->set_close_handler([this, weak](websocketpp::connection_hdl handle) {
    const auto endpoint = weak.lock();
    if (!endpoint) return;
    // A transport error (a write or read that failed) is kept by the
    // connection even when the host's close frame came before it.
    websocketpp::lib::error_code gone;
    const auto connection = endpoint->get_con_from_hdl(handle, gone);
    closed_after_sent_ =
        connection && !connection->get_ec() &&
        connection->get_remote_close_code() == websocketpp::close::status::normal &&
        *sent_while_open_;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = false;
    }
    on_close.raise();
  });
  endpoint_->set_message_handler(
      [this, weak](websocketpp::connection_hdl, endpoint_type::message_ptr message) {
        if (!weak.lock() || !on_text) return;
        if (message->get_opcode() == websocketpp::frame::opcode::text) {
          on_text(message->get_payload());
        }
      });
  endpoint_->set_fail_handler([this, weak](websocketpp::connection_hdl) {
    if (!weak.lock()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = false;
    }
    on_fail.raise();
  });
}

void websocket_client::connect(const std::string& uri) {
  websocketpp::lib::error_code error;
  endpoint_type::connection_ptr connection = endpoint_->get_connection(uri, error);
  if (error) {
    endpoint_->get_alog().write(websocketpp::log::alevel::app,
                                "Get Connection Error: " + error.message());
    return;
  }
  // Stored before the connection starts, since send may use it as soon as the open handler sets
  // open_.
  connection_ = connection->get_handle();
  endpoint_->connect(connection);
}

void websocket_client::send(const std::string& text) {
  if (!open_ || !endpoint_) return;
  // The frame is built here rather than by the connection, so that this
  // object is the one the connection queues and holds until it is written.
  // The connection lets go of it once written (or dropped): whether it is
  // still open then tells whether the host's close frame had come first.
  using config = websocketpp::config::asio_client;
  const auto messages = std::make_shared<config::con_msg_manager_type>();
  config::rng_type masking_keys;
  websocketpp::processor::hybi13<config> framing(false, false, messages, masking_keys);
  const auto message = messages->get_message(websocketpp::frame::opcode::text, 0);
  message->get_raw_payload() = utf8_repair(text);
  *sent_while_open_ = false;
  const std::weak_ptr<endpoint_type> weak = endpoint_;
  const auto frame = std::shared_ptr<config::message_type>(
      new config::message_type(messages),
      [weak, handle = connection_, sent_while_open = sent_while_open_](config::message_type* m) {
        websocketpp::lib::error_code gone;
        const auto endpoint = weak.lock();
        const auto connection = endpoint ? endpoint->get_con_from_hdl(handle, gone) : nullptr;
        *sent_while_open =
            connection && connection->get_state() == websocketpp::session::state::open;
        delete m;
      });
  websocketpp::lib::error_code error = framing.prepare_data_frame(message, frame);
  if (!error) endpoint_->send(connection_, frame, error);
  if (!error) sending_ = frame;
  if (error) {
    endpoint_->get_alog().write(websocketpp::log::alevel::app, "Send Error: " + error.message());
  }
}

}  // namespace velmor::net
