// The store's entries: the lines kept, and which endings may be kept.
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scanhost/cache/cache_store.h"
#include "scanhost/lines/line_facts.h"

namespace {

// What a later run prints from the cache is the line as it was printed,
// byte for byte, but for "cached"; its facts are those of that line.
TEST(CacheStore, AStoredLineIsTheFreshLineMarkedCached) {
  const auto fresh = [](const std::string& bundle, Ending ending) {
    ScanLine line;
    line.bundle = bundle;
    line.ending = ending;
    line.exit_status = 0;
    line.seconds = 0.1234567;  // printed rounded
    line.report = nullptr;
    return line;
  };
  std::vector<ScanLine> lines;
  // A report with numbers, escapes and text of every kind.
  ScanLine report = fresh("/l/a.lv2", Ending::kReport);
  report.report = nlohmann::ordered_json::parse(
      R"({"Bundle":"/l/a.lv2","Request":7,"Token":"t","Plugins":[{"uri":"urn:a",
          "name":"\u00c4\"q\"\u0001","ratio":0.1,"big":18446744073709551615,"neg":-3,
          "exp":1e300,"ports":[]}],"z":{}})");
  report.problems = {"error: x"};
  report.warnings = {"plug-in urn:a: needs an executable stack"};
  lines.push_back(report);
  // A crash, its signal by name and messages that are not UTF-8.
  ScanLine crash = fresh("/l/c.lv2", Ending::kCrash);
  crash.exit_status.reset();
  crash.signal = SIGSEGV;
  crash.stderr_text = "bad \xff\xfe bytes\n";
  crash.problems = {"error: \xc3"};
  lines.push_back(crash);
  // A bundle path that is not UTF-8, which the line also gives exactly.
  lines.push_back(fresh("/l/odd\xff.lv2", Ending::kNoReport));
  for (const ScanLine& line : lines) {
    SCOPED_TRACE(line.bundle);
    CacheEntry entry;
    ASSERT_TRUE(cache_entry_line_set(entry, line));
    std::string printed = scan_line_text(line);
    const std::string fresh_flag = "\"cached\":false";
    const auto at = printed.find(fresh_flag);
    ASSERT_NE(at, std::string::npos);
    printed.replace(at, fresh_flag.size(), "\"cached\":true");
    EXPECT_EQ(entry.line, printed);
    const auto facts = line_facts_decode(entry.facts);
    ASSERT_TRUE(facts);
    ScanLine read_back = *cache_line_read(printed);
    read_back.bundle = line.bundle;
    EXPECT_TRUE(*facts == line_facts_of(read_back));
  }
  // A report nested deeper than a line is read back is not kept.
  ScanLine deep = fresh("/l/deep.lv2", Ending::kReport);
  deep.report = nlohmann::ordered_json::parse(std::string(40, '[') + std::string(40, ']'));
  CacheEntry entry;
  EXPECT_FALSE(cache_entry_line_set(entry, deep));
}

TEST(CacheStore, RemembersOnlyTheBundlesOwnEndings) {
  struct Case {
    const char* ending;
    bool kept;
  };
  const Case cases[] = {
      {"report", true},
      {"error-report", true},
      {"crash", true},
      {"killed", true},
      {"timeout", true},
      {"no-report", true},
      {"out-of-memory", true},
      {"report-too-large", true},  // the bundle's size
      // Not the bundle's doing.
      {"spawn-failed", false},
      {"socket-error", false},
      {"no-resources", false},  // the machine's limits
      {"interrupted", false},
      // Not known here: scanned again rather than trusted.
      {"something-new", false},
  };
  for (const auto& c : cases) {
    const auto ending = ending_from_name(c.ending);
    EXPECT_EQ(ending && cache_keeps_ending(*ending), c.kept) << c.ending;
  }
}

TEST(CacheStore, RemembersCrashesOnlyBySignalsTheBundleCanCause) {
  struct Case {
    int signal;
    bool kept;
  };
  const Case cases[] = {
      // Faults that reading a bundle can bring about in the scanner.
      {SIGSEGV, true},
      {SIGBUS, true},
      {SIGABRT, true},
      {SIGFPE, true},
      {SIGILL, true},
      {SIGTRAP, true},
      {SIGSYS, true},
      // Sent from outside: the out-of-memory killer, a user, a shutdown.
      {SIGKILL, false},
      {SIGTERM, false},
      {SIGINT, false},
      {SIGHUP, false},
      {SIGRTMIN + 6, false},
  };
  for (const auto& c : cases) EXPECT_EQ(cache_keeps_crash(c.signal), c.kept) << c.signal;
}

}  // namespace
