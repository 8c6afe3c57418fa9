// How a scan ended, told from its exit status, its last lines on standard
// error and what scanhost saw; and the endings' names read back.
#include <signal.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "common/child_process.h"
#include "scanhost/lines/scan_ending.h"

namespace {

TEST(ScanEnding, Classification) {
  const int exit0 = 0, exit1 = 1 << 8, exit3 = 3 << 8, exit75 = 75 << 8, exit127 = 127 << 8,
            segv = SIGSEGV, killed = SIGKILL;
  struct Case {
    bool spawned, was_killed, was_interrupted;
    int status;
    bool has_report, is_error;
    const char* err;
    Ending ending;
  };
  const Case cases[] = {
      {true, false, false, exit0, true, false, "", Ending::kReport},
      {true, false, false, exit0, true, true, "", Ending::kErrorReport},
      // A report counts even when the scanner failed afterwards.
      {true, false, false, exit1, true, false, "[bundlescout] socket error\n", Ending::kReport},
      {true, false, false, exit1, false, false, "lilv: warning\n[bundlescout] timeout\n",
       Ending::kTimeout},
      {true, false, false, exit1, false, false, "[bundlescout] socket error\n",
       Ending::kSocketError},
      // The scanner's lines count only as whole lines and only with status 1.
      {true, false, false, exit1, false, false, "x[bundlescout] timeout\n", Ending::kNoReport},
      {true, false, false, exit3, false, false, "[bundlescout] timeout\n", Ending::kNoReport},
      {true, false, false, exit0, false, false, "", Ending::kNoReport},
      // The machine had no resources for the scanner: its own line and status.
      {true, false, false, exit75, false, false,
       "bundlescout: thread: Resource temporarily unavailable\n[bundlescout] out of resources\n",
       Ending::kNoResources},
      {true, false, false, exit1, false, false, "[bundlescout] out of resources\n",
       Ending::kNoReport},
      {true, false, false, exit75, false, false, "", Ending::kNoReport},
      {true, false, false, segv, false, false, "", Ending::kCrash},
      {true, true, false, killed, false, false, "", Ending::kKilled},
      // Killed because scanhost was interrupted; a report still counts.
      {true, false, true, killed, false, false, "", Ending::kInterrupted},
      {true, false, true, killed, true, false, "", Ending::kReport},
      {false, false, false, 0, false, false, "", Ending::kSpawnFailed},
      // Status 127 and none of the scanner's lines: it never began its work.
      {true, false, false, exit127, false, false,
       "bundlescout: error while loading shared libraries: libc.so.6: failed to map segment "
       "from shared object\n",
       Ending::kSpawnFailed},
      {true, false, false, exit127, false, false, "bundlescout: setrlimit: Invalid argument\n",
       Ending::kSpawnFailed},
      {true, false, false, exit127, false, false, "", Ending::kSpawnFailed},
      // With a line of its own, it did begin; a report counts whatever the status.
      {true, false, false, exit127, false, false, "[bundlescout] timeout\n", Ending::kNoReport},
      {true, false, false, exit127, true, false, "", Ending::kReport},
  };
  for (const auto& c : cases) {
    ScanOutcome o;
    o.spawned = c.spawned;
    o.killed = c.was_killed;
    o.interrupted = c.was_interrupted;
    o.wait_status = c.status;
    o.has_report = c.has_report;
    o.report_is_error = c.is_error;
    o.stderr_text = c.err;
    EXPECT_EQ(ending_name(ending_classify(o)), std::string(ending_name(c.ending))) << c.err;
  }
  EXPECT_EQ(signal_name(SIGSEGV), "SIGSEGV");
  EXPECT_EQ(signal_name(SIGKILL), "SIGKILL");
}

TEST(ScanEnding, OutOfMemory) {
  const int exit1 = 1 << 8, exit75 = 75 << 8, segv = SIGSEGV, abort_signal = SIGABRT,
            term = SIGTERM;
  const std::uint64_t mib = 1 << 20;
  const char* resources_lines =
      "bundlescout: thread: Resource temporarily unavailable\n[bundlescout] out of resources\n";
  const char* terminate_line =
      "terminate called after throwing an instance of 'std::bad_alloc'\n  what():  "
      "std::bad_alloc\n";
  struct Case {
    int status;
    const char* err;
    std::uint64_t limit, peak;
    Ending ending;
  };
  const Case cases[] = {
      // The scan's own boundary caught the failed allocation, but the report
      // could not be sent.
      {exit1, "Exception: std::bad_alloc\n[bundlescout] socket error\n", 0, 0,
       Ending::kOutOfMemory},
      // Outside it, the runtime aborts with its message.
      {abort_signal, terminate_line, 256 * mib, 10 * mib, Ending::kOutOfMemory},
      // Another exception's abort is a crash.
      {abort_signal, "terminate called after throwing an instance of 'std::runtime_error'\n",
       256 * mib, 10 * mib, Ending::kCrash},
      // C code crashes on the null pointer: out of memory only when most of
      // the limit was in use.
      {segv, "", 256 * mib, 250 * mib, Ending::kOutOfMemory},
      {segv, "", 256 * mib, 100 * mib, Ending::kCrash},
      {segv, "", 0, 250 * mib, Ending::kCrash},
      // A signal that no failed allocation sends.
      {term, "", 256 * mib, 250 * mib, Ending::kCrash},
      // No memory left for the scanner's own thread: the bundle filled the
      // limit, or the machine's limits are to blame.
      {exit75, resources_lines, 256 * mib, 250 * mib, Ending::kOutOfMemory},
      {exit75, resources_lines, 256 * mib, 100 * mib, Ending::kNoResources},
      {exit75, resources_lines, 0, 250 * mib, Ending::kNoResources},
  };
  for (const auto& c : cases) {
    ScanOutcome o;
    o.wait_status = c.status;
    o.stderr_text = c.err;
    o.memory_limit = c.limit;
    o.peak_resident = c.peak;
    EXPECT_EQ(ending_name(ending_classify(o)), std::string(ending_name(c.ending)))
        << c.err << " peak " << c.peak;
  }
}

TEST(ScanEnding, NamesReadBack) {
  const Ending every[] = {Ending::kReport,      Ending::kErrorReport,    Ending::kTimeout,
                          Ending::kSocketError, Ending::kNoReport,       Ending::kCrash,
                          Ending::kOutOfMemory, Ending::kKilled,         Ending::kInterrupted,
                          Ending::kSpawnFailed, Ending::kReportTooLarge, Ending::kNotFound,
                          Ending::kNoResources};
  for (const Ending ending : every) {
    const auto back = ending_from_name(ending_name(ending));
    ASSERT_TRUE(back.has_value()) << ending_name(ending);
    EXPECT_EQ(*back, ending);
  }
  // Names are read back by trying the endings in the order of their numbers
  // until one has no name: that order must reach every ending and stop.
  std::size_t named = 0;
  while (ending_name(static_cast<Ending>(named)) != std::string("unknown")) ++named;
  EXPECT_EQ(named, std::size(every));
  EXPECT_FALSE(ending_from_name("unknown").has_value());
  EXPECT_FALSE(ending_from_name("").has_value());
}

}  // namespace
