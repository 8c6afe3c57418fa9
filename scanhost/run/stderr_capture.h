#pragma once
// What scanhost keeps of a scanner's standard error: its end, to show, and
// lilv's diagnostics among all of it: the lines that begin "error: " or
// "warning: ", bare or after the name of the function that reports, as in
// "lilv_world_load_file(): error: ...". A clean bundle gives none.

#include <cstddef>
#include <string>
#include <vector>

// Whether one line (without its line feed) is such a diagnostic.
bool problem_line_matches(const std::string& line);

class ProblemLines {
 public:
  // At most this many lines are kept, each cut to kMaxLineBytes.
  static constexpr std::size_t kMaxLines = 100;
  static constexpr std::size_t kMaxLineBytes = 1024;

  // Takes the bytes as they arrive, lines split anywhere.
  void take(const char* data, std::size_t size);
  // Takes a last line that has no line feed; call when the stream has ended.
  void finish();

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  void end_line();

  std::string partial_;
  std::vector<std::string> lines_;
};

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
