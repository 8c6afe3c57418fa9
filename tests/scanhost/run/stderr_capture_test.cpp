// Which lines of a scanner's standard error are lilv's problems.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scanhost/run/stderr_capture.h"

namespace {

TEST(StderrCapture, KeepsLilvDiagnosticsOnly) {
  struct Case {
    std::vector<std::string> chunks;  // standard error as it arrives
    std::vector<std::string> lines;
  };
  const std::string long_line = "error: " + std::string(2000, 'x');
  const Case cases[] = {
      // serd's bare lines and lilv's after the reporting function.
      {{"error: /b/manifest.ttl:7:0: unexpected end of file\n"
        "lilv_world_load_file(): error: Error loading file\n"
        "lilv_plugin_get_name(): warning: Plugin <urn:p> has no (mandatory) doap:name\n"
        "warning: odd\n"},
       {"error: /b/manifest.ttl:7:0: unexpected end of file",
        "lilv_world_load_file(): error: Error loading file",
        "lilv_plugin_get_name(): warning: Plugin <urn:p> has no (mandatory) doap:name",
        "warning: odd"}},
      // The scanner's own lines, and the words elsewhere in a line.
      {{"[bundlescout] timeout\nInvalid bundle path: /a/error: b\nException: warning: c\n"
        "x error: y\nf g(): error: h\n9f(): error: i\nf(): note: j\nerror:k\n"},
       {}},
      // Lines split anywhere between reads; a last line without a line feed.
      {{"lilv_world_lo", "ad_file(): err", "or: a\nwarn", "ing: b"},
       {"lilv_world_load_file(): error: a", "warning: b"}},
      // A line far too long is cut.
      {{long_line + "\n"}, {long_line.substr(0, ProblemLines::kMaxLineBytes)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.chunks));
    ProblemLines problems;
    for (const auto& chunk : c.chunks) problems.take(chunk.data(), chunk.size());
    problems.finish();
    EXPECT_EQ(problems.lines(), c.lines);
  }
  // A flood keeps the first lines only.
  ProblemLines flood;
  for (int i = 0; i < 1000; ++i) {
    const std::string line = "error: " + std::to_string(i) + "\n";
    flood.take(line.data(), line.size());
  }
  ASSERT_EQ(flood.lines().size(), ProblemLines::kMaxLines);
  EXPECT_EQ(flood.lines().back(), "error: 99");
}

}  // namespace
