// A line of an earlier run read back, as the text listing of cached lines
// reads it: members that are missing or of another type stay empty.
#include <signal.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scanhost/lines/scan_line.h"

namespace {

TEST(ScanLine, MembersOfAnotherTypeReadAsEmpty) {
  const std::string empty =
      R"({"bundle":"","ending":"no-report","cached":false,"exit_status":null,"signal":null,)"
      R"("seconds":0.0,"report":null,"problems":[],"stderr":""})";
  const std::string whole =
      R"({"bundle":"/l/x.lv2","ending":"crash","cached":true,"exit_status":null,)"
      R"("signal":"SIGSEGV","seconds":1.5,"report":null,"problems":["error: a"],"stderr":"e"})";
  struct Case {
    std::string line;
    std::string read;  // what is read, printed again
  };
  const Case cases[] = {
      // A line as printed reads back whole.
      {whole, whole},
      {R"({"ending":"report","exit_status":0,"report":{"Plugins":[]}})",
       R"({"bundle":"","ending":"report","cached":false,"exit_status":0,"signal":null,)"
       R"("seconds":0.0,"report":{"Plugins":[]},"problems":[],"stderr":""})"},
      // Each member of another type, as a damaged or hand-edited cache holds it.
      {R"({"bundle":7})", empty},
      {R"({"ending":7})", empty},
      {R"({"cached":"yes"})", empty},
      {R"({"exit_status":"0"})", empty},
      {R"({"signal":11})", empty},
      {R"({"seconds":"x"})", empty},
      {R"({"problems":"error: a"})", empty},
      {R"({"problems":[7]})", empty},
      {R"({"stderr":["e"]})", empty},
      // Warnings come after the problems, only in a line that has some, and
      // read back; a list of another type reads as none.
      {R"({"bundle":"/l/x.lv2","ending":"report","problems":[],"warnings":["plug-in urn:a: w"]})",
       R"({"bundle":"/l/x.lv2","ending":"report","cached":false,"exit_status":null,"signal":null,)"
       R"("seconds":0.0,"report":null,"problems":[],"warnings":["plug-in urn:a: w"],"stderr":""})"},
      {R"({"warnings":"plug-in urn:a: w"})", empty},
      {R"({"warnings":[7]})", empty},
      // An ending not known here; not a line at all.
      {R"({"ending":"something-new"})", empty},
      {"[1]", empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto line = nlohmann::ordered_json::parse(c.line);
    std::string read;
    EXPECT_NO_THROW(read = scan_line_text(scan_line_from_json(line)));
    EXPECT_EQ(read, c.read);
  }
}

// A remembered line is printed again from what is read back: every ending,
// with the members its scans have, comes back as it was printed.
TEST(ScanLine, EveryEndingReadsBackAsPrinted) {
  struct Case {
    Ending ending;
    std::optional<int> exit_status, signal;
  };
  const Case cases[] = {
      {Ending::kReport, 0, {}},
      {Ending::kErrorReport, 0, {}},
      {Ending::kTimeout, 1, {}},
      {Ending::kSocketError, 1, {}},
      {Ending::kNoReport, 3, {}},
      {Ending::kCrash, {}, SIGSEGV},
      {Ending::kOutOfMemory, {}, SIGABRT},
      {Ending::kKilled, {}, SIGKILL},
      {Ending::kInterrupted, {}, SIGKILL},
      {Ending::kSpawnFailed, {}, {}},
      {Ending::kReportTooLarge, 1, {}},
      {Ending::kNotFound, {}, {}},
      // A signal without a short name of its own.
      {Ending::kCrash, {}, SIGRTMIN + 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ending_name(c.ending));
    ScanLine line;
    line.bundle = "/l/x.lv2";
    line.ending = c.ending;
    line.cached = true;
    line.exit_status = c.exit_status;
    line.signal = c.signal;
    line.seconds = 0.123;
    line.report = ending_has_report(c.ending)
                      ? nlohmann::ordered_json::parse(R"({"Plugins":[{"uri":"urn:a"}]})")
                      : nlohmann::ordered_json(nullptr);
    line.problems = {"error: a"};
    line.stderr_text = "e\n";
    const std::string printed = scan_line_text(line);
    EXPECT_EQ(scan_line_text(scan_line_from_json(nlohmann::ordered_json::parse(printed))), printed);
  }
}

TEST(ScanLine, APathThatIsNotUtf8HasItsExactForm) {
  ScanLine line;
  line.bundle = "/x/\xE9.lv2";
  const nlohmann::ordered_json json = scan_line_json(line);
  const std::string start = "{\"bundle\":\"/x/\xEF\xBF\xBD.lv2\",\"bundle_path\":\"/x/%E9.lv2\",";
  EXPECT_EQ(scan_line_dump(json).substr(0, start.size()), start);
  // A path of another byte prints the same "bundle" and another "bundle_path".
  line.bundle = "/x/\xE8.lv2";
  EXPECT_EQ(scan_line_json(line).at("bundle_path"), "/x/%E8.lv2");
  // A UTF-8 path has none.
  line.bundle = "/x/caf\xC3\xA9.lv2";
  EXPECT_FALSE(scan_line_json(line).contains("bundle_path"));
}

}  // namespace
