#pragma once
// The time scanhost could run: the steady clock less the time scanhost was
// stopped (Ctrl-Z or SIGSTOP, then SIGCONT). A continue is caught as it
// comes; the stop it ends is the time from the last tick to it. A scanner is judged by this time:
// while scanhost stood still it could not take the scanner's report.

#include <signal.h>

#include <chrono>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

class AwakeClock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  // Ticks this often while it runs.
  static constexpr std::chrono::milliseconds kTick{100};

  explicit AwakeClock(boost::asio::io_context& io);

  // Starts and stops the ticks, and the catching of SIGCONT; the loop runs
  // while the ticks do.
  void start();
  void stop();

  // The time scanhost was stopped so far, a stop not yet ticked included.
  duration lost() const;

  // The steady time now, less all that was lost.
  time_point now() const { return std::chrono::steady_clock::now() - lost(); }

 private:
  void tick();
  duration pending() const;

  boost::asio::steady_timer timer_;
  time_point last_;         // of the last tick
  unsigned continues_ = 0;  // SIGCONTs counted by the last tick
  duration lost_{};
  bool running_ = false;
  struct sigaction previous_ {};
};
