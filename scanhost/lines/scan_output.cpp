#include "scanhost/lines/scan_output.h"

#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/fd_io.h"
#include "common/unique_fd.h"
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

// The line's part of standard output; the text format holds its rows and
// complaints for listing_flush.
void ScanOutput::add(const ScanLine& line, std::string& out) {
  if (!settings_.text_listing) {
    out += scan_line_text(line) + '\n';
    return;
  }
  const std::size_t rank = order_.rank(line.bundle);
  const std::string complaints = listing_complaints(line);
  if (!complaints.empty()) complaints_.push_back({{}, rank, complaints});
  const std::string rows = listing_rows(line);
  for (std::size_t from = 0; from < rows.size();) {
    const std::size_t end = rows.find('\n', from) + 1;
    std::string row = rows.substr(from, end - from);
    std::string uri = row.substr(0, row.find('\t'));
    rows_.push_back({std::move(uri), rank, std::move(row)});
    from = end;
  }
}

void ScanOutput::add_problem(const std::string& bundle, const std::string& problem) {
  if (!settings_.text_listing) return;
  complaints_.push_back({{}, order_.rank(bundle), listing_complaint(bundle, problem)});
}

bool ScanOutput::listing_flush() {
  if (!settings_.text_listing) return error_ == 0;
  const auto by_bundle = [](const Held& a, const Held& b) { return a.rank < b.rank; };
  std::stable_sort(complaints_.begin(), complaints_.end(), by_bundle);
  std::string complaints;
  for (const Held& held : complaints_) complaints += held.text;
  if (!complaints.empty()) {
    fd_write_all(err_fd_, settings_.progress ? kEraseLine + complaints : complaints);
  }
  // Byte order of URIs, as lilv keeps its plug-ins.
  std::stable_sort(rows_.begin(), rows_.end(), [](const Held& a, const Held& b) {
    return a.key != b.key ? a.key < b.key : a.rank < b.rank;
  });
  std::string rows;
  for (const Held& held : rows_) rows += held.text;
  complaints_.clear();
  rows_.clear();
  return write_out(rows);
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

OutputWatch::OutputWatch(boost::asio::io_context& io, int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return;
  UniqueFd epoll_fd(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_fd) return;
  // No events asked for: errors and hang-ups are always reported.
  epoll_event event{};
  event.data.fd = fd;
  if (::epoll_ctl(epoll_fd.get(), EPOLL_CTL_ADD, fd, &event) != 0) return;
  events_ = std::make_unique<boost::asio::posix::stream_descriptor>(io, epoll_fd.release());
}

void OutputWatch::async_wait(std::function<void()> gone) {
  if (!events_) return;
  events_->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                      [gone = std::move(gone)](const boost::system::error_code& ec) {
                        if (!ec) gone();
                      });
}

void OutputWatch::cancel() {
  if (!events_) return;
  boost::system::error_code ec;
  events_->cancel(ec);
}
