#include "scanhost/run/stderr_capture.h"

#include <cctype>

namespace {

bool starts_with_level(const std::string& line, std::size_t at) {
  return line.compare(at, 7, "error: ") == 0 || line.compare(at, 9, "warning: ") == 0;
}

}  // namespace

bool problem_line_matches(const std::string& line) {
  if (starts_with_level(line, 0)) return true;
  // A C function name, "()" and ": ".
  std::size_t name = 0;
  while (name < line.size() &&
         (std::isalnum(static_cast<unsigned char>(line[name])) || line[name] == '_')) {
    ++name;
  }
  if (name == 0 || std::isdigit(static_cast<unsigned char>(line[0]))) return false;
  return line.compare(name, 4, "(): ") == 0 && starts_with_level(line, name + 4);
}

void ProblemLines::take(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      end_line();
    } else if (partial_.size() < kMaxLineBytes) {
      partial_ += data[i];
    }
  }
}

void ProblemLines::finish() {
  if (!partial_.empty()) end_line();
}

void ProblemLines::end_line() {
  if (lines_.size() < kMaxLines && problem_line_matches(partial_)) lines_.push_back(partial_);
  partial_.clear();
}

void StderrCapture::take(const char* data, std::size_t size) {
  text_.append(data, size);
  problems_.take(data, size);
  // Trimmed now and then rather than at every read.
  if (text_.size() > 2 * kKeptBytes) text_.erase(0, text_.size() - kKeptBytes);
}

std::string StderrCapture::take_text() {
  // Between trims up to 8192 bytes may be held, hence this last cut.
  if (text_.size() > kKeptBytes) text_.erase(0, text_.size() - kKeptBytes);
  return std::move(text_);
}

std::vector<std::string> StderrCapture::take_problems() {
  problems_.finish();
  return problems_.lines();
}
