#pragma once
// Noticing at once that the reader of standard output has gone (a pipe's
// reader exited, a socket's peer closed), before anything more is written.

#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

class OutputWatch {
 public:
  // Watches fd when it is a pipe or a socket; other kinds have no reader
  // that could go, and are not watched. The descriptor itself is left as it
  // is: its flags are shared with every process that holds it.
  OutputWatch(boost::asio::io_context& io, int fd);

  // Calls `gone` once the reader has gone; never for an unwatched descriptor.
  void async_wait(std::function<void()> gone);
  void cancel();

 private:
  // An epoll instance holding fd; it turns readable when fd reports an error
  // or a hang-up, which a write end whose reader has gone does.
  std::unique_ptr<boost::asio::posix::stream_descriptor> events_;
};
