// The entry with a stand-in scan job (fake_scanner): empty reports, long
// scans and the deadline, which a real scan cannot produce on demand; and the
// deadline's own decision, in a child of the test.
#include "bundlescout/bundlescout_entry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/asio/error.hpp>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "bundlescout/host_link.h"
#include "scanner_contract/scanner_contract.h"
#include "tests/support/child_process.h"
#include "tests/support/silent_listener.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ws_test_host.h"

namespace {

using namespace std::chrono_literals;

// The deadline ends the run, with the timeout line under the tag it is given,
// unless the report is in an open connection or the timer was cancelled. The
// rows where it must not end the run exit 0 after it returns, so that they
// show it wrote nothing.
TEST(BundlescoutEntry, DeadlineEndsTheRunUnlessTheReportIsInAnOpenConnection) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    bool link_open;
    bool report_ready;
    bool cancelled;
    const char* tag;
    int status;
    const char* err;  // a regular expression for the whole of standard error
  } cases[] = {
      {"neither connected nor delivered", false, false, false, "bundlescout", 1,
       "^\\[bundlescout\\] timeout\n$"},
      {"connected, scan still running", true, false, false, "bundlescout", 1,
       "^\\[bundlescout\\] timeout\n$"},
      {"delivered, connection not open", false, true, false, "bundlescout", 1,
       "^\\[bundlescout\\] timeout\n$"},
      {"the tag it is given", false, false, false, "other", 1, "^\\[other\\] timeout\n$"},
      {"report written to an open connection", true, true, false, "bundlescout", 0, "^$"},
      {"cancelled", false, false, true, "bundlescout", 0, "^$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostLink link(1);
    link.link_open = c.link_open;
    link.report_ready = c.report_ready;
    const boost::system::error_code error =
        c.cancelled ? boost::asio::error::operation_aborted : boost::system::error_code();
    EXPECT_EXIT(
        {
          deadline_expired(error, link, c.tag);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(c.status), c.err);
  }
}

ProcessResult fake_scanner_run(uint16_t port, EnvChanges environment) {
  environment["DISPLAY"] = std::nullopt;
  return process_run({FAKE_SCANNER_PATH, "/some/bundle.lv2", "8", std::to_string(port), "tok"},
                     environment);
}

TEST(BundlescoutEntry, EmptyReportIsSentAndEndsWithStatus1) {
  WsTestHost host;
  const auto result = fake_scanner_run(host.port(), {{"FAKE_SCAN_REPORT", ""}});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_GE(result.elapsed, 450ms);  // after the exit delay, not at once
  const auto message = host.wait_message(2s);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->payload, "");
  EXPECT_TRUE(message->text);
}

// The connection is attempted only once the report is there, so a scan far
// longer than a connection stage's 5 s limit still reaches the host.
TEST(BundlescoutEntry, ScanLongerThanTheConnectionLimitsStillDelivers) {
  WsTestHost host;
  const auto result = fake_scanner_run(host.port(), {{"FAKE_SCAN_SLEEP_MS", "6000"}});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_GE(result.elapsed, 6000ms);
  const auto message = host.wait_message(2s);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->payload, "fake report /some/bundle.lv2 8 tok");
}

// The deadline ends every run whose report is not yet in an open connection.
TEST(BundlescoutEntry, DeadlineEndsARunThatHasNotSent) {
  WsTestHost host;
  SilentListener silent;
  struct Case {
    const char* what;
    uint16_t port;
    EnvChanges environment;
  } cases[] = {
      {"report delivered, handshake unanswered", silent.port(), {{"FAKE_DEADLINE_MS", "800"}}},
      {"scan still running at the deadline",
       host.port(),
       {{"FAKE_DEADLINE_MS", "300"}, {"FAKE_SCAN_SLEEP_MS", "1000"}}},
      // The loop is held by the scan job; the deadline ends the run anyway.
      {"scan still running long after the deadline",
       host.port(),
       {{"FAKE_DEADLINE_MS", "300"}, {"FAKE_SCAN_SLEEP_MS", "30000"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = fake_scanner_run(c.port, c.environment);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "[bundlescout] timeout\n");
    EXPECT_LT(result.elapsed, 10s);
  }
}

// A bundle whose data file is a FIFO holds the real scan in its read for
// ever; the deadline still ends the run, with the timeout line.
TEST(BundlescoutEntry, DeadlineEndsAScanBlockedInARead) {
  TempDir folder;
  const std::string bundle = folder.file("fifo.lv2");
  folder.write("fifo.lv2/manifest.ttl",
               "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
               "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
               "<urn:test:fifo> a lv2:Plugin ; rdfs:seeAlso <plugin.ttl> .\n");
  ASSERT_EQ(::mkfifo((bundle + "/plugin.ttl").c_str(), 0600), 0);
  WsTestHost host;
  const auto result =
      process_run({FAKE_SCANNER_PATH, bundle, "8", std::to_string(host.port()), "tok"},
                  {{"DISPLAY", std::nullopt},
                   {"BUNDLESCOUT_SPECS", std::nullopt},
                   {"FAKE_SCAN_REAL", "1"},
                   {"FAKE_DEADLINE_MS", "1000"}},
                  20s);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "[bundlescout] timeout\n");
  EXPECT_EQ(host.messages().size(), 0u);
}

// A scan served to scanhost ends as soon as the host says that its report
// arrived, with the status of the report; only that word does it. A scanner
// started for one bundle ends so on any text message after its report, never
// on a binary one.
TEST(BundlescoutEntry, ServedScanEndsOnTheHostsWordThatTheReportArrived) {
  struct Case {
    const char* what;
    bool served;
    std::string answer;
    bool answer_binary;
    EnvChanges environment;
    int status;
    bool exit_delay;
  } cases[] = {
      {"served, report received", true, kReportReceived, false, {}, 0, false},
      {"served, empty report received",
       true,
       kReportReceived,
       false,
       {{"FAKE_SCAN_REPORT", ""}},
       1,
       false},
      {"served, another word", true, "report", false, {}, 0, true},
      {"served, the word as binary", true, kReportReceived, true, {}, 0, true},
      {"started for the bundle, report received", false, kReportReceived, false, {}, 0, false},
      {"started for the bundle, another word", false, "thanks", false, {}, 0, false},
      {"started for the bundle, empty report, another word",
       false,
       "thanks",
       false,
       {{"FAKE_SCAN_REPORT", ""}},
       1,
       false},
      {"started for the bundle, a binary message", false, "thanks", true, {}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WsTestHost::Options options;
    options.answer = c.answer;
    options.answer_binary = c.answer_binary;
    WsTestHost host(options);
    EnvChanges environment = c.environment;
    if (c.served) environment["FAKE_SERVED"] = "1";
    const auto result = fake_scanner_run(host.port(), environment);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(host.messages().size(), 1u);
    if (c.exit_delay) {
      EXPECT_GE(result.elapsed, 450ms);
    } else {
      EXPECT_LT(result.elapsed, 450ms);
    }
  }
}

// A report still unwritten when the exit delay ends (the host reads slowly,
// the report is larger than the sockets buffer) is waited for: it arrives
// whole with status 0, or the deadline ends the run with the timeout line and
// status 1. It is never cut off with status 0.
TEST(BundlescoutEntry, WaitsForALargeReportToBeWritten) {
  const std::size_t bytes = 24'000'000;
  struct Case {
    const char* what;
    std::chrono::milliseconds read_pause;
    const char* deadline_ms;
    int status;
    const char* err;
  } cases[] = {
      {"host reads after 1 s", 1000ms, "20000", 0, ""},
      {"deadline before the host reads", 2500ms, "1000", 1, "[bundlescout] timeout\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WsTestHost::Options options;
    options.read_pause = c.read_pause;
    WsTestHost host(options);
    const auto result = fake_scanner_run(
        host.port(),
        {{"FAKE_SCAN_REPORT_BYTES", std::to_string(bytes)}, {"FAKE_DEADLINE_MS", c.deadline_ms}});
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_GE(result.elapsed, 1000ms);
    if (c.status == 0) {
      const auto message = host.wait_message(5s);
      ASSERT_TRUE(message);
      EXPECT_EQ(message->payload.size(), bytes);
    }
  }
}

}  // namespace
