#pragma once
// Where a run's lines go: standard output in either format, the text
// format's complaints and the progress line on standard error, and the end
// of it all when standard output fails or its reader goes away, noticed at
// once (a pipe's reader exited, a socket's peer closed) before anything more
// is written.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "scanhost/lines/plugin_owners.h"
#include "scanhost/lines/run_summary.h"
#include "scanhost/lines/scan_line.h"

// Notices that the reader of standard output has gone.
class OutputWatch {
 public:
  // Watches fd when it is a pipe or a socket; other kinds have no reader
  // that could go, and are not watched. The descriptor itself is left as it
  // is: its flags are shared with every process that holds it.
  OutputWatch(boost::asio::io_context& io, int fd);

  // Calls `gone` once the reader has gone; never for an unwatched descriptor.
  void async_wait(std::function<void()> gone);
  void cancel();

 private:
  // An epoll instance holding fd; it turns readable when fd reports an error
  // or a hang-up, which a write end whose reader has gone does.
  std::unique_ptr<boost::asio::posix::stream_descriptor> events_;
};

struct OutputSettings {
  bool progress = false;  // show the progress line on standard error
  // Standard output is the terminal that shows the progress line: clear it
  // before each line of output.
  bool progress_shares_output = false;
  // --format=text: plug-in rows on standard output, failures and problems on
  // standard error, instead of one JSON line per bundle. Both are held to
  // the end of the run, so that they come out the same every run: rows by
  // plug-in URI (of two copies, the one lilv loads first), complaints by
  // bundle in lilv's order.
  bool text_listing = false;
};

class ScanOutput {
 public:
  // Lines go to out_fd; complaints and the progress line to err_fd.
  ScanOutput(boost::asio::io_context& io, int out_fd, int err_fd, OutputSettings settings);

  // Calls `failed` once, at the first failure of standard output: a write
  // that failed, or its reader seen gone before anything was written.
  // Nothing more is written to it after that.
  void watch(std::function<void()> failed);
  void cancel();

  // Writes the lines in one write each way, so that whatever ends scanhost
  // finds no line held back. False when standard output has failed.
  bool write(const ScanLine& line);
  bool write(const std::vector<ScanLine>& lines);
  // Writes lines already printed in the JSON Lines form, each with its line
  // feed, in one write; for the JSON format only.
  bool write_printed(const std::string& lines);
  bool text_listing() const { return settings_.text_listing; }
  // The order that the text format's rows and complaints keep.
  void order(BundleOrder order) { order_ = std::move(order); }
  // A problem found for a bundle whose line was written before; the text
  // format tells it with that bundle's complaints, the JSON form cannot.
  void add_problem(const std::string& bundle, const std::string& problem);
  // Writes what the text format held: complaints to standard error, then
  // the rows. False when standard output has failed.
  bool listing_flush();

  // Replaces the progress line with this summary's; and clears it at the end.
  void show_progress(const RunSummary& summary);
  void clear_progress();
  bool shows_progress() const { return settings_.progress; }

  // The errno of the failure (EPIPE also when the reader went away), or 0.
  int error() const { return error_; }

 private:
  struct Held {
    std::string key;   // a row's URI; empty for complaints
    std::size_t rank;  // the bundle's in lilv's order
    std::string text;  // with its line feed
  };

  void add(const ScanLine& line, std::string& out);
  bool write_out(const std::string& text);
  void fail(int error);

  int out_fd_;
  int err_fd_;
  OutputSettings settings_;
  OutputWatch watch_;
  std::function<void()> failed_;
  int error_ = 0;
  BundleOrder order_;
  std::vector<Held> rows_;        // of the text format, as they came
  std::vector<Held> complaints_;  // of the text format, as they came
};
