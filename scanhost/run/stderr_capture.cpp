/*
 * Keeps only the tail of a byte stream, but hands each chunk whole to the problem search before
 * any trimming.
 */
#include "scanhost/run/stderr_capture.h"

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
