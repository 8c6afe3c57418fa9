#include "scanhost/run/awake_clock.h"

#include <time.h>

#include <atomic>
#include <cstdint>

namespace {

// Counted, and the time taken, in the handler, which runs as the process
// continues: before any timer that ran out meanwhile is seen to. The steady
// clock is the monotonic one.
std::atomic<unsigned> continues{0};
std::atomic<std::int64_t> continued_at{0};  // nanoseconds of the monotonic clock

void continued(int) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  continued_at.store(std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec,
                     std::memory_order_relaxed);
  continues.fetch_add(1, std::memory_order_release);
}

}  // namespace

AwakeClock::AwakeClock(boost::asio::io_context& io) : timer_(io) {}

void AwakeClock::start() {
  struct sigaction action {};
  action.sa_handler = continued;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGCONT, &action, &previous_);
  running_ = true;
  last_ = std::chrono::steady_clock::now();
  continues_ = continues.load(std::memory_order_relaxed);
  tick();
}

void AwakeClock::stop() {
  if (!running_) return;
  running_ = false;
  timer_.cancel();
  ::sigaction(SIGCONT, &previous_, nullptr);
}

AwakeClock::duration AwakeClock::lost() const {
  return lost_ + pending();
}

// A loop that was merely busy loses nothing; a stop counts from the tick
// before it to the continue, which is never short of it and longer by one
// interval at most.
AwakeClock::duration AwakeClock::pending() const {
  if (!running_ || continues.load(std::memory_order_acquire) == continues_) return duration{};
  const time_point at{std::chrono::nanoseconds(continued_at.load(std::memory_order_relaxed))};
  return at > last_ ? at - last_ : duration{};
}

void AwakeClock::tick() {
  timer_.expires_after(kTick);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec || !running_) return;
    // A continue after the count is read is left to the next tick.
    const unsigned counted = continues.load(std::memory_order_acquire);
    lost_ += pending();
    last_ = std::chrono::steady_clock::now();
    continues_ = counted;
    tick();
  });
}
