/*
 * Turns scan lines into text for standard output and sends complaints and the progress line to
 * standard error. Both write overloads gather their text through add and pass it to write_out in
 * one piece. The first failure, whether from a write or from the watch, is kept in error_, and
 * from then on write_out returns false without touching the descriptor.
 */
#include "scanhost/lines/scan_output.h"

#include <cerrno>

#include "common/fd_write.h"
#include "scanhost/lines/text_listing.h"

namespace {

// Back to the start of the terminal's line, and clear it.
constexpr char kEraseLine[] = "\r\033[K";

}  // namespace

ScanOutput::ScanOutput(boost::asio::io_context& io, int out_fd, int err_fd, OutputSettings settings)
    : out_fd_(out_fd), err_fd_(err_fd), settings_(settings), watch_(io, out_fd) {}

void ScanOutput::watch(std::function<void()> failed) {
  failed_ = std::move(failed);
  watch_.async_wait([this] { fail(EPIPE); });
}

void ScanOutput::cancel() {
  watch_.cancel();
}

bool ScanOutput::write(const ScanLine& line) {
  std::string out;
  add(line, out);
  return write_out(out);
}

bool ScanOutput::write(const std::vector<ScanLine>& lines) {
  std::string out;
  for (const auto& line : lines) add(line, out);
  return write_out(out);
}

bool ScanOutput::write_printed(const std::string& lines) {
  return write_out(lines);
}

// The line's part of standard output; in the text format its complaints go
// to standard error at once.
void ScanOutput::add(const ScanLine& line, std::string& out) {
  if (!settings_.text_listing) {
    out += scan_line_text(line) + '\n';
    return;
  }
  const std::string complaints = listing_complaints(line);
  if (!complaints.empty()) {
    // Erased first, or the complaint would start behind the progress text on the same terminal
    // line.
    fd_write_all(err_fd_, settings_.progress ? kEraseLine + complaints : complaints);
  }
  out += listing_rows(line);
}

bool ScanOutput::write_out(const std::string& text) {
  if (error_ != 0) return false;
  if (text.empty()) return true;
  // The erase goes to err_fd_ although the text goes to out_fd_: here both are one terminal.
  if (settings_.progress && settings_.progress_shares_output) fd_write_all(err_fd_, kEraseLine);
  if (!fd_write_all(out_fd_, text)) {
    fail(errno);
    return false;
  }
  return true;
}

void ScanOutput::fail(int error) {
  // A failed write and the watch may both report; the first error stays and failed_ runs once.
  if (error_ != 0) return;
  error_ = error;
  if (failed_) failed_();
}

void ScanOutput::show_progress(const RunSummary& summary) {
  if (settings_.progress) fd_write_all(err_fd_, kEraseLine + progress_text(summary));
}

void ScanOutput::clear_progress() {
  if (settings_.progress) fd_write_all(err_fd_, kEraseLine);
}
