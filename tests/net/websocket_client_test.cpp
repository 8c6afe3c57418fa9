#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "net/websocket_client.h"
#include "tests/support/silent_listener.h"
#include "tests/support/ws_test_host.h"

namespace {

using namespace std::chrono_literals;

struct Events {
  int opened = 0;
  int closed = 0;
  int failed = 0;
};

// Must come before connect so that no signal is missed. The handlers keep a reference to events
// and count into the caller's object.
void count_events(velmor::net::websocket_client& client, Events& events) {
  client.on_open.connect([&events] { ++events.opened; });
  client.on_close.connect([&events] { ++events.closed; });
  client.on_fail.connect([&events] { ++events.failed; });
}

// Runs the loop until `done` holds or 10 s have passed.
void loop_run_until(boost::asio::io_context& loop, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < until) {
    loop.run_one_for(20ms);
    if (loop.stopped()) loop.restart();
  }
}

TEST(WebsocketClient, SendsOneTextMessageOnceOpen) {
  WsTestHost host;
  boost::asio::io_context loop;
  velmor::net::websocket_client client(loop);
  Events events;
  count_events(client, events);
  client.send("too early");  // no connection yet: dropped
  client.on_open.connect([&client] { client.send("report \"text\"\n"); });
  client.connect("ws://127.0.0.1:" + std::to_string(host.port()));
  loop_run_until(loop, [&] { return !host.messages().empty(); });

  const auto messages = host.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].payload, "report \"text\"\n");
  EXPECT_TRUE(messages[0].text);
  EXPECT_EQ(events.opened, 1);
  EXPECT_EQ(events.closed + events.failed, 0);
}

TEST(WebsocketClient, ReportsEachWayTheConnectionEnds) {
  struct Case {
    const char* what;
    WsTestHost::Options host;
    bool listening;
    int opened, closed, failed;
  } cases[] = {
      {"host closes after the first message", {true, {}, 0}, true, 1, 1, 0},
      {"nothing listens", {}, false, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WsTestHost host(c.host);
    const uint16_t port = c.listening ? host.port() : unused_port();
    boost::asio::io_context loop;
    velmor::net::websocket_client client(loop);
    Events events;
    count_events(client, events);
    client.on_open.connect([&client] { client.send("x"); });
    client.connect("ws://127.0.0.1:" + std::to_string(port));
    loop_run_until(loop, [&] { return events.closed + events.failed > 0; });
    EXPECT_EQ(events.opened, c.opened);
    EXPECT_EQ(events.closed, c.closed);
    EXPECT_EQ(events.failed, c.failed);
  }
}

TEST(WebsocketClient, MessagesFromTheHostAreDropped) {
  WsTestHost::Options options;
  options.greetings = {"hello", "again"};
  WsTestHost host(options);
  boost::asio::io_context loop;
  velmor::net::websocket_client client(loop);
  Events events;
  count_events(client, events);
  client.connect("ws://127.0.0.1:" + std::to_string(host.port()));
  // Give the greetings time to arrive and be read.
  loop_run_until(loop, [&] { return events.opened > 0; });
  loop.run_for(300ms);
  client.send("reply");
  loop_run_until(loop, [&] { return !host.messages().empty(); });
  ASSERT_EQ(host.messages().size(), 1u);
  EXPECT_EQ(host.messages()[0].payload, "reply");
  EXPECT_EQ(events.closed + events.failed, 0);
}

// A message larger than the socket's buffers, to a host that pauses before it
// reads, is not sent at once; sent() holds once it is written whole.
TEST(WebsocketClient, SentHoldsOnlyOnceTheMessageIsWrittenWhole) {
  const std::size_t bytes = 24'000'000;
  WsTestHost::Options options;
  // Far longer than the send's own work on 24 MB (repair, check, masking),
  // which is slow in the sanitizer build.
  options.read_pause = 4000ms;
  WsTestHost host(options);
  boost::asio::io_context loop;
  velmor::net::websocket_client client(loop);
  Events events;
  count_events(client, events);
  EXPECT_TRUE(client.sent());  // nothing handed over yet
  client.connect("ws://127.0.0.1:" + std::to_string(host.port()));
  loop_run_until(loop, [&] { return events.opened > 0; });
  ASSERT_EQ(events.opened, 1);
  client.send(std::string(bytes, 'r'));
  loop.run_for(100ms);
  EXPECT_FALSE(client.sent());  // the host has not read yet
  loop_run_until(loop, [&] { return client.sent(); });
  EXPECT_TRUE(client.sent());
  const auto message = host.wait_message(10s);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->payload.size(), bytes);
}

// Only the host's normal close that began once the message was written whole
// counts as a close after the message.
TEST(WebsocketClient, ClosedAfterSentHoldsOnlyForANormalCloseAfterTheMessage) {
  WsTestHost::Options after;
  after.close_after_receive = true;
  WsTestHost::Options going_away = after;
  going_away.close_code = websocketpp::close::status::going_away;
  WsTestHost::Options at_open;
  at_open.close_on_open = true;
  // The close frame comes first; the host reads the message only later.
  WsTestHost::Options while_written = at_open;
  while_written.read_pause = 1000ms;
  struct Case {
    const char* what;
    WsTestHost::Options host;
    std::size_t bytes;  // the message sent once open; 0: none
    bool closed_after_sent;
  } cases[] = {
      {"a normal close after the message", after, 1, true},
      {"another code after the message", going_away, 1, false},
      {"a normal close before any message", at_open, 0, false},
      {"a normal close while the message is written", while_written, 24'000'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WsTestHost host(c.host);
    boost::asio::io_context loop;
    velmor::net::websocket_client client(loop);
    Events events;
    count_events(client, events);
    client.on_open.connect([&client, &c] {
      if (c.bytes > 0) client.send(std::string(c.bytes, 'r'));
    });
    client.connect("ws://127.0.0.1:" + std::to_string(host.port()));
    loop_run_until(loop, [&] { return events.closed + events.failed > 0; });
    EXPECT_EQ(events.closed, 1);
    EXPECT_EQ(client.closed_after_sent(), c.closed_after_sent);
  }
}

TEST(WebsocketClient, AnUnusableUriStartsNothing) {
  boost::asio::io_context loop;
  velmor::net::websocket_client client(loop);
  Events events;
  count_events(client, events);
  client.connect("not a uri");
  // run_for returns the number of handlers it ran, and comes back early when the loop has no work.
  EXPECT_EQ(loop.run_for(200ms), 0u);  // nothing was queued
  EXPECT_EQ(events.opened + events.closed + events.failed, 0);
}

}  // namespace
