// What a run's lines look like on standard output and standard error, with
// and without the progress line, and how a failed output ends the writing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "scanhost/lines/scan_output.h"

namespace {

// A pipe read back once the writing is done.
struct Pipe {
  int read_end = -1, write_end = -1;
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      read_end = ends[0];
      write_end = ends[1];
    }
  }
  // Closing the write end first lets read() return 0 at the end of the text; with a writer still
  // open the loop would block. Both ends are closed afterwards, so a pipe can be drained once.
  std::string drain() {
    ::close(write_end);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(read_end, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    ::close(read_end);
    return text;
  }
};

ScanLine crashed_line() {
  ScanLine line;
  line.bundle = "/l/c.lv2";
  line.ending = Ending::kCrash;
  line.signal = SIGSEGV;
  line.problems = {"error: p"};
  return line;
}

ScanLine reported_line() {
  ScanLine line;
  line.bundle = "/l/r.lv2";
  line.ending = Ending::kReport;
  line.exit_status = 0;
  line.report =
      nlohmann::ordered_json::parse(R"({"Plugins":[{"uri":"urn:a","name":"A","class":"Reverb"}]})");
  return line;
}

TEST(ScanOutput, LinesInEitherFormatWithTheProgressLine) {
  const std::string erase = "\r\033[K";
  const std::string crashed = scan_line_text(crashed_line()) + "\n";
  const std::string reported = scan_line_text(reported_line()) + "\n";
  struct Case {
    const char* what;
    OutputSettings settings;
    std::string out, err;
  };
  const Case cases[] = {
      {"JSON lines, no progress: standard error stays empty",
       {false, false, false},
       crashed + reported,
       ""},
      {"progress on another terminal: shown after the line",
       {true, false, false},
       crashed + reported,
       erase + "0/0 bundles, 0 plug-ins, 0 failed"},
      {"progress on the same terminal: also erased before the lines",
       {true, true, false},
       crashed + reported,
       erase + erase + "0/0 bundles, 0 plug-ins, 0 failed"},
      {"text: rows out, complaints on standard error, at the end",
       {false, false, true},
       "urn:a\tA\tReverb\t/l/r.lv2\n",
       "scanhost: /l/c.lv2: crash (SIGSEGV)\nscanhost: /l/c.lv2: error: p\n"},
      {"text with progress: the complaints start on an erased line",
       {true, false, true},
       "urn:a\tA\tReverb\t/l/r.lv2\n",
       erase + "0/0 bundles, 0 plug-ins, 0 failed" + erase +
           "scanhost: /l/c.lv2: crash (SIGSEGV)\nscanhost: /l/c.lv2: error: p\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boost::asio::io_context io;
    Pipe out, err;
    ScanOutput output(io, out.write_end, err.write_end, c.settings);
    EXPECT_TRUE(output.write({crashed_line(), reported_line()}));
    output.show_progress(RunSummary{});
    EXPECT_TRUE(output.listing_flush());
    EXPECT_EQ(out.drain(), c.out);
    EXPECT_EQ(err.drain(), c.err);
    EXPECT_EQ(output.error(), 0);
  }
}

ScanLine line_of(const std::string& bundle, const std::string& report) {
  ScanLine line;
  line.bundle = bundle;
  line.ending = Ending::kReport;
  line.report = nlohmann::ordered_json::parse(report);
  return line;
}

// Whatever order the scans end in, the text format comes out the same:
// rows by URI in byte order (two copies of one URI in lilv's order of
// their bundles), complaints by bundle in lilv's order, and a problem found
// after a bundle's line went in is told with that bundle's complaints.
TEST(ScanOutput, TheTextFormatIsTheSameWhateverOrderTheScansEndIn) {
  const ScanLine home =
      line_of("/h/.lv2/x.lv2", R"({"Plugins":[{"uri":"urn:x"},{"uri":"urn:B"}]})");
  const ScanLine system =
      line_of("/usr/lib/lv2/x.lv2", R"({"Plugins":[{"uri":"urn:x"},{"uri":"urn:a"}]})");
  ScanLine crashed = crashed_line();
  const BundleOrder order({"/h/.lv2/x.lv2", "/l/c.lv2", "/usr/lib/lv2/x.lv2"});
  const std::vector<std::vector<ScanLine>> orders = {
      {home, crashed, system}, {system, crashed, home}, {crashed, system, home}};
  for (const auto& lines : orders) {
    SCOPED_TRACE(lines.front().bundle);
    boost::asio::io_context io;
    Pipe out, err;
    ScanOutput output(io, out.write_end, err.write_end, {false, false, true});
    output.order(order);
    for (const ScanLine& line : lines) EXPECT_TRUE(output.write(line));
    output.add_problem("/usr/lib/lv2/x.lv2", "duplicate plug-in urn:x");
    pollfd ready{out.read_end, POLLIN, 0};  // nothing is out before the end
    EXPECT_EQ(::poll(&ready, 1, 0), 0);
    EXPECT_TRUE(output.listing_flush());
    EXPECT_EQ(out.drain(),
              "urn:B\t\t\t/h/.lv2/x.lv2\n"
              "urn:a\t\t\t/usr/lib/lv2/x.lv2\n"
              "urn:x\t\t\t/h/.lv2/x.lv2\n"
              "urn:x\t\t\t/usr/lib/lv2/x.lv2\n");
    EXPECT_EQ(err.drain(),
              "scanhost: /l/c.lv2: crash (SIGSEGV)\n"
              "scanhost: /l/c.lv2: error: p\n"
              "scanhost: /usr/lib/lv2/x.lv2: duplicate plug-in urn:x\n");
  }
}

TEST(ScanOutput, AFailedOutputIsToldOnceAndWrittenToNoMore) {
  ::signal(SIGPIPE, SIG_IGN);
  struct Case {
    const char* what;
    bool reader_gone;  // else a full device
    bool write_first;  // a write meets the failure, rather than the watch
    int error;
  };
  const Case cases[] = {
      {"the reader of a pipe went away, seen by the watch", true, false, EPIPE},
      {"the reader of a pipe went away, met by a write", true, true, EPIPE},
      {"a device that is full", false, true, ENOSPC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boost::asio::io_context io;
    int out_fd = -1;
    if (c.reader_gone) {
      Pipe pipe;
      ::close(pipe.read_end);
      out_fd = pipe.write_end;
    } else {
      out_fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      ASSERT_GE(out_fd, 0);
    }
    Pipe err;
    ScanOutput output(io, out_fd, err.write_end, OutputSettings{});
    int told = 0;
    output.watch([&told] { ++told; });
    if (c.write_first) {
      EXPECT_FALSE(output.write(reported_line()));
    }
    io.run_one_for(std::chrono::seconds(5));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(output.error(), c.error);
    EXPECT_FALSE(output.write(reported_line()));
    EXPECT_EQ(told, 1);
    output.cancel();
    io.run();
    ::close(out_fd);
    EXPECT_EQ(err.drain(), "");
  }
}

}  // namespace
