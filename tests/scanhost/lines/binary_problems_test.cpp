#include "scanhost/lines/binary_problems.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scanhost/cache/cache_session.h"
#include "scanhost/lines/run_summary.h"
#include "scanhost/run/scanner_spawn.h"
#include "tests/support/temp_dir.h"

namespace {

using Json = nlohmann::ordered_json;

std::vector<std::string> problems_of(const Json& report) {
  std::vector<std::string> lines;
  for (const Unloadable& item : report_unloadable(report)) lines.push_back(unloadable_problem(item));
  return lines;
}

TEST(BinaryProblems, FromTheReportsVerdicts) {
  const Json bad = {{"loads", false}, {"detail", "libx.so: cannot open shared object file"}};
  const Json good = {{"loads", true}, {"detail", nullptr}};
  const struct {
    const char* what;
    Json report;
    std::vector<std::string> problems;
  } cases[] = {
      {"a plug-in and one of its UIs",
       {{"Plugins",
         {{{"uri", "urn:p"},
           {"binary", bad},
           {"ui_binaries", {Json{{"uri", "urn:p#ui"}, {"loads", false}, {"detail", "d"}}, good}}}}}},
       {"plug-in urn:p cannot load: libx.so: cannot open shared object file",
        "UI urn:p#ui of plug-in urn:p cannot load: d"}},
      // a UI that cannot load leaves its plug-in loadable
      {"only a UI",
       {{"Plugins",
         {{{"uri", "urn:q"},
           {"binary", good},
           {"ui_binaries", {Json{{"uri", "urn:q#ui"}, {"loads", false}, {"detail", "e"}}}}}}}},
       {"UI urn:q#ui of plug-in urn:q cannot load: e"}},
      // a report of a scan without the check
      {"no verdicts", {{"Plugins", {{{"uri", "urn:r"}}}}}, {}},
      // members of other types are passed over
      {"odd types",
       {{"Plugins", {{{"uri", "urn:s"}, {"binary", {{"loads", "false"}}}, {"ui_binaries", 3}}, 7}}},
       {}},
      {"no report", nullptr, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(problems_of(c.report), c.problems) << c.what;
}

// What to install, and the warnings of libraries that load or not, as the
// check names them with its "missing" and "warnings" members.
TEST(BinaryProblems, WhatIsMissingAndTheWarnings) {
  const Json report = Json::parse(R"({"Plugins":[
      {"uri":"urn:p","binary":{"loads":false,"problem":"missing-version","detail":"d",
        "warnings":["needs an executable stack"],
        "missing":{"library":"libc.so.6","version":"GLIBC_2.99"}},
       "ui_binaries":[{"uri":"urn:p#ui","loads":true,"warnings":["w1","w2"],"missing":null}]},
      {"uri":"urn:q","binary":{"loads":false,"problem":"missing-library","detail":"e",
        "warnings":[],"missing":{"library":"libz.so.9","version":null}}},
      {"uri":"urn:r","binary":{"loads":false,"detail":"f","warnings":"odd",
        "missing":{"version":"V_1"}}}]})");
  const std::vector<Unloadable> items = report_unloadable(report);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].problem, "missing-version");
  ASSERT_TRUE(items[0].missing);
  EXPECT_EQ(missing_name(*items[0].missing), "libc.so.6 version GLIBC_2.99");
  ASSERT_TRUE(items[1].missing);
  EXPECT_EQ(missing_name(*items[1].missing), "libz.so.9");
  // "missing" without a library names nothing to install.
  EXPECT_FALSE(items[2].missing);
  EXPECT_EQ(items[2].problem, "");
  // Warnings of a library that does not load, and of one that does; a list
  // of another type is passed over.
  EXPECT_EQ(report_warnings(report),
            (std::vector<std::string>{"plug-in urn:p: needs an executable stack",
                                      "UI urn:p#ui of plug-in urn:p: w1",
                                      "UI urn:p#ui of plug-in urn:p: w2"}));
}

TEST(BinaryProblems, TheSummaryCountsAndNamesThem) {
  RunSummary summary;
  summary_add_unloadable(summary, {{false, "urn:a", "urn:a", "da", {}, {}, "/l/a.lv2"},
                                   {true, "urn:a#ui", "urn:a", "du", {}, {}, "/l/a.lv2"}});
  summary_add_unloadable(summary, {{false, "urn:b", "urn:b", "db", {}, {}, "/l/b.lv2"}});
  const std::string text = summary_text(summary, 1.0);
  EXPECT_NE(text.find("scanhost: 2 plug-ins and 1 UI cannot load\n"
                      "scanhost: /l/a.lv2: 1 plug-in and 1 UI cannot load\n"
                      "scanhost:   urn:a: da\n"
                      "scanhost:   UI urn:a#ui: du\n"
                      "scanhost: /l/b.lv2: 1 plug-in cannot load\n"
                      "scanhost:   urn:b: db\n"),
            std::string::npos)
      << text;
}

TEST(BinaryProblems, TheScannerIsAskedOnlyWhenTheCheckIsOn) {
  const char* base[] = {"PATH=/bin", "BUNDLESCOUT_CHECK_BINARIES=0", nullptr};
  using Env = std::vector<std::string>;
  EXPECT_EQ(scanner_environment(base, {"", true, "", "", std::nullopt}),
            (Env{"PATH=/bin", "BUNDLESCOUT_CHECK_BINARIES=1"}));
  // The user's own value never reaches a scanner of a run without the check.
  EXPECT_EQ(scanner_environment(base, {"", false, "", "", std::nullopt}), (Env{"PATH=/bin"}));
}

TEST(BinaryProblems, TheCacheContextCoversTheLoadersCacheAndLibraryPath) {
  TempDir dir;
  const std::string ld_cache = dir.write("ld.so.cache", "one");
  const auto value = [&](bool check, const char* library_path) {
    CacheContext context;
    cache_context_add_binary_check(context, check, ld_cache, library_path);
    return context.value;
  };
  const auto before = value(true, "/opt/a");
  EXPECT_EQ(value(true, "/opt/a"), before);
  EXPECT_NE(value(true, "/opt/b"), before);   // another LD_LIBRARY_PATH
  EXPECT_NE(value(true, nullptr), before);    // none
  EXPECT_NE(value(false, "/opt/a"), before);  // the check off
  file_write(ld_cache, "twice as long");      // the loader's cache rewritten
  EXPECT_NE(value(true, "/opt/a"), before);
}

}  // namespace
