#pragma once
// What scanhost keeps of a scanner's standard error: its end, to show, and
// lilv's problem lines among all of it.

#include <cstddef>
#include <string>
#include <vector>

#include "scanhost/run/problem_lines.h"

class StderrCapture {
 public:
  // Enough of a scanner's standard error to see its last lines.
  static constexpr std::size_t kKeptBytes = 4096;

  // Takes the bytes as they arrive.
  void take(const char* data, std::size_t size);

  // Once the stream has ended (or is given up on): its last kKeptBytes and
  // its problem lines. Call once.
  std::string take_text();
  std::vector<std::string> take_problems();

 private:
  std::string text_;
  ProblemLines problems_;
};
