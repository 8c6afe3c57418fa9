#pragma once
// The deadline's second guard, a timer of the system rather than of the event
// loop: a scan job that never returns (a read that blocks on a FIFO or a
// stale mount) holds the loop, and with it the loop's own deadline, forever.

#include <chrono>
#include <string>

// From `at` on (monotonic clock), a scan job still running ends the process
// with the timeout line for `tag` and status 1; once the job has returned,
// the loop's deadline decides alone. Throws std::system_error when the
// system has no timer to give.
void deadline_watchdog_arm(std::chrono::steady_clock::time_point at, const std::string& tag);

// `now + after`, or the clock's largest time point when the sum would not
// fit: a deadline some way ahead that never overflows.
std::chrono::steady_clock::time_point steady_expiry(std::chrono::steady_clock::time_point now,
                                                    std::chrono::nanoseconds after);

// Marks the scan job as running while it lives.
class WatchedScan {
 public:
  WatchedScan();
  ~WatchedScan();
  WatchedScan(const WatchedScan&) = delete;
  WatchedScan& operator=(const WatchedScan&) = delete;
};
