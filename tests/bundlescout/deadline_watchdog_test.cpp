#include <gtest/gtest.h>

#include <chrono>

#include "bundlescout/deadline_watchdog.h"

namespace {

using std::chrono::nanoseconds;
using time_point = std::chrono::steady_clock::time_point;

TEST(DeadlineWatchdog, SteadyExpiryAddsOrSaturates) {
  const time_point max = time_point::max();
  struct Case {
    const char* what;
    time_point now;
    nanoseconds after;
    time_point expected;
  } cases[] = {
      {"ordinary", time_point(nanoseconds(100)), nanoseconds(500000000),
       time_point(nanoseconds(500000100))},
      {"lands exactly on the largest point", max - nanoseconds(500), nanoseconds(500), max},
      {"one past the largest point", max - nanoseconds(499), nanoseconds(500), max},
      {"60 s from near the end", max - nanoseconds(1000), std::chrono::seconds(60), max},
      {"zero", time_point(nanoseconds(42)), nanoseconds(0), time_point(nanoseconds(42))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(steady_expiry(c.now, c.after), c.expected);
  }
}

}  // namespace
