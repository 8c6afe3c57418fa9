/*
 * Drives deadline_expired directly, with hand-set HostLink flags and error codes instead of a
 * running timer. Calls expected to exit run in a death-test child; calls expected to return run in
 * the test process itself, where an exit would kill the whole test program.
 */
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include "bundlescout/host_link.h"
#include "bundlescout/scanner_entry.h"

namespace {

class Deadline : public ::testing::Test {
 protected:
  // The threadsafe style re-executes the test binary for each death test instead of continuing in
  // a bare fork, so threads in the parent cannot upset the child.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The report is not yet in an open connection: the deadline ends the run.
TEST_F(Deadline, EndsTheRunUnlessTheReportWasHandedToAnOpenConnection) {
  struct Case {
    const char* what;
    bool link_open;
    bool report_ready;
  } cases[] = {
      {"neither connected nor delivered", false, false},
      {"connected, scan still running", true, false},
      {"delivered, connection not open", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostLink link(1);
    link.link_open = c.link_open;
    link.report_ready = c.report_ready;
    // The empty error code stands for a timer that ran out; the anchors make the timeout line the
    // child's entire stderr.
    EXPECT_EXIT(deadline_expired({}, link, "bundlescout"), ::testing::ExitedWithCode(1),
                "^\\[bundlescout\\] timeout\n$");
  }
}

TEST_F(Deadline, UsesTheTagItIsGiven) {
  HostLink link(1);
  EXPECT_EXIT(deadline_expired({}, link, "other"), ::testing::ExitedWithCode(1),
              "^\\[other\\] timeout\n$");
}

TEST_F(Deadline, DoesNothingOnceTheReportIsInAnOpenConnection) {
  HostLink link(1);
  link.link_open = true;
  link.report_ready = true;
  deadline_expired({}, link, "bundlescout");  // returns: the exit delay ends the run
  SUCCEED();
}

TEST_F(Deadline, DoesNothingWhenCancelled) {
  HostLink link(1);
  // Asio passes operation_aborted to the handler of a cancelled timer.
  deadline_expired(boost::asio::error::operation_aborted, link, "bundlescout");
  SUCCEED();
}

}  // namespace
