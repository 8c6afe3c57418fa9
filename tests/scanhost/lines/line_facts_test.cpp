// The facts kept beside a remembered line: the summary they give is the one
// its line gives, and bytes that are not whole facts are refused.
#include "scanhost/lines/line_facts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scanhost/lines/run_summary.h"
#include "scanhost/lines/summary_documents.h"
#include "tests/scanhost/lines/summary_run.h"

namespace {

using namespace summary_run;

ScanLine cached_report(const std::string& bundle, Json report, std::vector<std::string> problems,
                       std::vector<std::string> warnings, Ending ending = Ending::kReport) {
  ScanLine line = line_of(bundle, ending, 0, {}, "");
  line.cached = true;
  line.report = std::move(report);
  line.problems = std::move(problems);
  line.warnings = std::move(warnings);
  return line;
}

// Lines with a report, as the cache keeps them.
std::vector<ScanLine> cached_lines() {
  return {
      // libraries missing (a library, a version, a UI's) and a warning
      cached_report("/l/report.lv2", unloadable_report(),
                    {"plug-in urn:a cannot load: lacks libzita.so.4",
                     "UI urn:a#ui of plug-in urn:a cannot load: lacks libzita.so.4"},
                    {"plug-in urn:d: needs an executable stack"}),
      // a clean report
      cached_report("/l/clean.lv2", {{"Plugins", {{{"uri", "urn:clean"}, {"name", "C"}}}}}, {}, {}),
      // URIs that are no URIs, one twice, and an item that is no plug-in:
      // counted as the report counts them
      cached_report("/l/odd.lv2",
                    Json::parse(R"({"Plugins":[{"uri":"urn:x"},{"uri":"urn:x"},{"uri":7},
                                               {"uri":""},3]})"),
                    {"error: \x1b]0;x", std::string("with a \0 in it", 14)}, {}),
      // a report in error form, with its problem
      cached_report("/l/error.lv2", {{"Error", "Bundle not found"}, {"Plugins", Json::array()}},
                    {"error-report: Bundle not found"}, {}, Ending::kErrorReport),
      // a host's refusals: two causes of one plug-in, and the UIs of another
      cached_report(
          "/l/host.lv2", Json::parse(R"({"Plugins":[
          {"uri":"urn:h","in_host":{"host":"jalv 1.6.6","instantiates":false,
            "refusals":["Feature urn:f is not supported","Feature urn:g is not supported"],
            "ui":null,"ui_refusals":[]}},
          {"uri":"urn:i","in_host":{"host":"jalv 1.6.6","instantiates":true,"refusals":[],
            "ui":null,"ui_refusals":["UI urn:i#ui is a Gtk 2 UI, which jalv 1.6.6 cannot show"]}}]})"),
          {"plug-in urn:h will not instantiate in jalv 1.6.6: Feature urn:f is not supported",
           "plug-in urn:h will not instantiate in jalv 1.6.6: Feature urn:g is not supported",
           "plug-in urn:i shows no UI in jalv 1.6.6: UI urn:i#ui is a Gtk 2 UI, which jalv "
           "1.6.6 cannot show"},
          {}),
      // a check whose "missing" names no library, and text that is not UTF-8
      cached_report("/l/stray.lv2",
                    {{"Plugins",
                      {{{"uri", "urn:s"},
                        {"binary",
                         {{"loads", false},
                          {"problem", "other"},
                          {"detail", "bad \xff byte"},
                          {"missing", {{"library", ""}}}}}}}}},
                    {}, {"plug-in urn:s: \xfe"}),
  };
}

TEST(LineFacts, TheSummaryOfFactsIsTheSummaryOfTheirLines) {
  RunSummary from_lines, from_facts;
  for (RunSummary* summary : {&from_lines, &from_facts}) {
    summary->kill_after = 10;
    summary->total = cached_lines().size();
  }
  for (const ScanLine& line : cached_lines()) {
    SCOPED_TRACE(line.bundle);
    summary_add_line(from_lines, line);
    const LineFacts facts = line_facts_of(line);
    const auto read = line_facts_decode(line_facts_encode(facts));
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read == facts);
    summary_add_cached_facts(from_facts, line.bundle, line.ending, *read);
  }
  EXPECT_EQ(summary_text(from_facts, 1), summary_text(from_lines, 1));
  EXPECT_EQ(summary_json_text(summary_json(from_facts, 1, 1)),
            summary_json_text(summary_json(from_lines, 1, 1)));
  EXPECT_EQ(progress_text(from_facts), progress_text(from_lines));
  // The summary has something to compare.
  EXPECT_EQ(from_lines.unloadable.size(), 5u);
  EXPECT_EQ(from_lines.warnings.size(), 2u);
  EXPECT_EQ(from_lines.host_refusals.size(), 3u);
  EXPECT_EQ(from_lines.plugins, 13u);
}

TEST(LineFacts, BytesThatAreNotWholeFactsAreRefused) {
  const std::string whole = line_facts_encode(line_facts_of(cached_lines()[0]));
  ASSERT_TRUE(line_facts_decode(whole));
  // Cut anywhere.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    EXPECT_FALSE(line_facts_decode(whole.substr(0, size))) << size;
  }
  const auto with_byte = [&](std::size_t at, char byte) {
    std::string bytes = whole;
    bytes[at] = byte;
    return bytes;
  };
  const std::string none = line_facts_encode(LineFacts{});  // five counts of nothing
  const struct {
    const char* why;
    std::string bytes;
  } cases[] = {
      {"a byte after the end", whole + "x"},
      {"more URIs than the bytes could hold", with_byte(7, '\x7f')},
      {"a text longer than the bytes", with_byte(11, '\x7f')},
      // An unloadable item whose marks say a version without a library,
      // and marks of nothing known.
      {"a version without a library",
       none.substr(0, 16) + std::string("\1\0\0\0\4\0\0\0", 8) + std::string(16, '\0')},
      {"unknown marks",
       none.substr(0, 16) + std::string("\1\0\0\0\x10\0\0\0", 8) + std::string(16, '\0')},
      // A host's refusal whose marks are of nothing known.
      {"unknown marks of a refusal",
       none.substr(0, 20) + std::string("\1\0\0\0\2\0\0\0", 8) + std::string(12, '\0')},
  };
  for (const auto& c : cases) EXPECT_FALSE(line_facts_decode(c.bytes)) << c.why;
  // The smallest whole facts: all empty.
  EXPECT_TRUE(line_facts_decode(none));
  EXPECT_TRUE(line_facts_decode(none.substr(0, 16) + std::string("\1\0\0\0\2\0\0\0", 8) +
                                std::string(24, '\0')));
  EXPECT_TRUE(line_facts_decode(none.substr(0, 20) + std::string("\1\0\0\0\1\0\0\0", 8) +
                                std::string(12, '\0')));
}

}  // namespace
