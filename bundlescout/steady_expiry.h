#pragma once
// A time point some way ahead that never overflows.

#include <chrono>

// `now + after`, or the clock's largest time point when the sum would not fit.
std::chrono::steady_clock::time_point steady_expiry(std::chrono::steady_clock::time_point now,
                                                    std::chrono::nanoseconds after);
