/*
 * Puts the watched descriptor into an epoll instance of its own and lets the io_context wait on
 * that instance instead. When the constructor gives up, events_ stays null, and async_wait and
 * cancel do nothing.
 */
#include "scanhost/lines/output_watch.h"

#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

OutputWatch::OutputWatch(boost::asio::io_context& io, int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return;
  const int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd < 0) return;
  // No events asked for: errors and hang-ups are always reported.
  epoll_event event{};
  event.data.fd = fd;
  if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) {
    ::close(epoll_fd);
    return;
  }
  events_ = std::make_unique<boost::asio::posix::stream_descriptor>(io, epoll_fd);
}

void OutputWatch::async_wait(std::function<void()> gone) {
  if (!events_) return;
  events_->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                      [gone = std::move(gone)](const boost::system::error_code& ec) {
                        // cancel completes the wait with an error, so gone is not called then.
                        if (!ec) gone();
                      });
}

void OutputWatch::cancel() {
  if (!events_) return;
  boost::system::error_code ec;
  events_->cancel(ec);
}
