// The text form of the output: rows for plug-ins, complaints for the rest.
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scanhost/lines/text_listing.h"

namespace {

TEST(TextListing, RowsOnOutputComplaintsOnError) {
  using Json = nlohmann::ordered_json;
  struct Case {
    const char* why;
    Ending ending;
    Json report;
    std::optional<int> signal;
    std::vector<std::string> problems;
    std::string rows;
    std::string complaints;
  };
  const Case cases[] = {
      {"a clean report",
       Ending::kReport,
       Json::parse(R"({"Plugins":[{"uri":"urn:a","name":"A","class":"Delay Plugin"},
                                   {"uri":"urn:b","name":"B","class":"Plugin"}]})"),
       std::nullopt,
       {},
       "urn:a\tA\tDelay Plugin\t/l/x.lv2\nurn:b\tB\tPlugin\t/l/x.lv2\n",
       ""},
      // A field that would break the row is flattened; one that is missing
      // or not text stays empty; what is not a plug-in object is skipped.
      {"odd fields",
       Ending::kReport,
       Json::parse(R"({"Plugins":[{"uri":"urn:a","name":"two\twords\nand\rmore","class":7}, 3]})"),
       std::nullopt,
       {},
       "urn:a\ttwo words and more\t\t/l/x.lv2\n",
       ""},
      {"problems",
       Ending::kReport,
       Json::parse(R"({"Plugins":[]})"),
       std::nullopt,
       {"error: a", "lilv_f(): warning: b"},
       "",
       "scanhost: /l/x.lv2: error: a\nscanhost: /l/x.lv2: lilv_f(): warning: b\n"},
      {"error form",
       Ending::kErrorReport,
       Json::parse(R"({"Error":"Bundle not found","Plugins":[]})"),
       std::nullopt,
       {},
       "",
       "scanhost: /l/x.lv2: error-report: Bundle not found\n"},
      // A report in error form whose problems say so says it once.
      {"error form as a problem",
       Ending::kErrorReport,
       Json::parse(R"({"Error":"Bundle not found","Plugins":[]})"),
       std::nullopt,
       {"error-report: Bundle not found"},
       "",
       "scanhost: /l/x.lv2: error-report: Bundle not found\n"},
      // A plug-in whose library would not load is marked in a fifth field
      // of its own row (a UI's library leaves the row as it is); the one
      // that loads keeps four fields.
      {"cannot load",
       Ending::kReport,
       Json::parse(R"({"Plugins":[
           {"uri":"urn:a","name":"A","class":"Plugin",
            "binary":{"loads":false,"detail":"libz.so.9: cannot open\tshared object file"}},
           {"uri":"urn:b","name":"B","class":"Plugin","binary":{"loads":true,"detail":null},
            "ui_binaries":[{"uri":"urn:b#ui","loads":false,"detail":"d"}]}]})"),
       std::nullopt,
       {},
       "urn:a\tA\tPlugin\t/l/x.lv2\tcannot load: libz.so.9: cannot open shared object file\n"
       "urn:b\tB\tPlugin\t/l/x.lv2\n",
       ""},
      // What the host refuses follows in the same field, each refusal in
      // the host's words; standard error tells only what no row does.
      {"refused by the host",
       Ending::kReport,
       Json::parse(R"({"Plugins":[
           {"uri":"urn:a","name":"A","class":"Plugin","binary":{"loads":false,"detail":"d"},
            "in_host":{"host":"jalv 1.6.6","instantiates":false,
                       "refusals":["Feature urn:f is not supported","Feature urn:g is not supported"],
                       "ui":null,"ui_refusals":[]}},
           {"uri":"urn:b","name":"B","class":"Plugin",
            "in_host":{"host":"jalv 1.6.6","instantiates":true,"refusals":[],"ui":null,
                       "ui_refusals":["UI urn:b#ui is a Gtk 2 UI"]}}]})"),
       std::nullopt,
       {"plug-in urn:a cannot load: d",
        "plug-in urn:a will not instantiate in jalv 1.6.6: Feature urn:f is not supported",
        "plug-in urn:a will not instantiate in jalv 1.6.6: Feature urn:g is not supported",
        "plug-in urn:b shows no UI in jalv 1.6.6: UI urn:b#ui is a Gtk 2 UI"},
       "urn:a\tA\tPlugin\t/l/x.lv2\tcannot load: d; will not instantiate in jalv 1.6.6: Feature "
       "urn:f is not supported; will not instantiate in jalv 1.6.6: Feature urn:g is not "
       "supported\n"
       "urn:b\tB\tPlugin\t/l/x.lv2\n",
       "scanhost: /l/x.lv2: plug-in urn:b shows no UI in jalv 1.6.6: UI urn:b#ui is a Gtk 2 UI\n"},
      {"no report",
       Ending::kCrash,
       nullptr,
       SIGSEGV,
       {},
       "",
       "scanhost: /l/x.lv2: crash (SIGSEGV)\n"},
      {"no report, no signal",
       Ending::kTimeout,
       nullptr,
       std::nullopt,
       {},
       "",
       "scanhost: /l/x.lv2: timeout\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScanLine line;
    line.bundle = "/l/x.lv2";
    line.ending = c.ending;
    line.report = c.report;
    line.signal = c.signal;
    line.problems = c.problems;
    EXPECT_EQ(listing_rows(line), c.rows);
    EXPECT_EQ(listing_complaints(line), c.complaints);
  }
}

// Warnings go to standard error, each on a line, after the problems.
TEST(TextListing, WarningsFollowTheProblems) {
  ScanLine line;
  line.bundle = "/l/x.lv2";
  line.ending = Ending::kReport;
  line.report = nlohmann::ordered_json::parse(R"({"Plugins":[]})");
  line.problems = {"error: a"};
  line.warnings = {"plug-in urn:a: needs an executable stack"};
  EXPECT_EQ(listing_complaints(line),
            "scanhost: /l/x.lv2: error: a\n"
            "scanhost: /l/x.lv2: warning: plug-in urn:a: needs an executable stack\n");
}

}  // namespace
