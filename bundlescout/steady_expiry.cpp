/*
 * Compares the wait with the room left on the clock before adding, because overflow of the signed
 * sum would be undefined.
 */
#include "bundlescout/steady_expiry.h"

std::chrono::steady_clock::time_point steady_expiry(std::chrono::steady_clock::time_point now,
                                                    std::chrono::nanoseconds after) {
  using time_point = std::chrono::steady_clock::time_point;
  const auto room = time_point::max() - now;
  if (after > room) return time_point::max();
  return now + std::chrono::duration_cast<time_point::duration>(after);
}
