#include "bundlescout/deadline_watchdog.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "scanner_contract/scanner_contract.h"

namespace {

volatile std::sig_atomic_t scan_running = 0;

// The line is made when the timer is armed: the signal handler may only
// write it.
char timeout_line[128];
std::size_t timeout_line_size = 0;

void watchdog_fired(int) {
  if (scan_running == 0) return;
  // write and _exit may be called in a signal handler; stdio and exit may not.
  const ssize_t written = ::write(STDERR_FILENO, timeout_line, timeout_line_size);
  (void)written;
  ::_exit(1);
}

// Splits the time into whole seconds and the rest: 12.25 s becomes 12 and 250,000,000 ns.
timespec monotonic_time(std::chrono::steady_clock::time_point at) {
  const auto since_boot = at.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_boot);
  timespec t{};
  t.tv_sec = static_cast<time_t>(std::min<std::chrono::seconds::rep>(seconds.count(), LONG_MAX));
  t.tv_nsec = static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_boot - seconds).count());
  return t;
}

[[noreturn]] void errno_throw(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

void deadline_watchdog_arm(std::chrono::steady_clock::time_point at, const std::string& tag) {
  const std::string line = fmt::format(kTimeoutPattern, tag);
  timeout_line_size = std::min(line.size(), sizeof timeout_line);
  std::memcpy(timeout_line, line.data(), timeout_line_size);

  struct sigaction action {};
  action.sa_handler = watchdog_fired;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGALRM, &action, nullptr) != 0) errno_throw("sigaction");
  // Whoever started the scanner may have blocked it.
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  ::pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);

  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGALRM;
  timer_t timer;
  // steady_clock is the monotonic clock, as the loop's deadline is.
  if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) errno_throw("timer_create");
  itimerspec when{};
  when.it_value = monotonic_time(at);
  if (::timer_settime(timer, TIMER_ABSTIME, &when, nullptr) != 0) errno_throw("timer_settime");
}

std::chrono::steady_clock::time_point steady_expiry(std::chrono::steady_clock::time_point now,
                                                    std::chrono::nanoseconds after) {
  using time_point = std::chrono::steady_clock::time_point;
  const auto room = time_point::max() - now;
  if (after > room) return time_point::max();
  return now + std::chrono::duration_cast<time_point::duration>(after);
}

// The flag is no counter: with nested objects, the inner one's end would clear it for both.
WatchedScan::WatchedScan() {
  scan_running = 1;
}

WatchedScan::~WatchedScan() {
  scan_running = 0;
}
