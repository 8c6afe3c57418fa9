#include "scanhost/run/awake_clock.h"

#include <atomic>

namespace {

// Counted in the handler, which runs as the process continues: before any
// timer that ran out meanwhile is seen to.
std::atomic<unsigned> continues{0};

void continued(int) { continues.fetch_add(1, std::memory_order_relaxed); }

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
  return lost_ + pending(std::chrono::steady_clock::now());
}

// A loop that was merely busy loses nothing; a stop counts as all the time
// since the tick before it, which is never short of it and longer by one
// interval at most.
AwakeClock::duration AwakeClock::pending(time_point at) const {
  if (!running_ || continues.load(std::memory_order_relaxed) == continues_) return duration{};
  return at - last_;
}

void AwakeClock::tick() {
  timer_.expires_after(kTick);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec || !running_) return;
    const time_point now = std::chrono::steady_clock::now();
    lost_ += pending(now);
    last_ = now;
    continues_ = continues.load(std::memory_order_relaxed);
    tick();
  });
}
