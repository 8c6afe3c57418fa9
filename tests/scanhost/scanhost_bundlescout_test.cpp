// scanhost with the real bundlescout over fixture bundles: every report is
// received and verified, and the specification bundles of the LV2 path give
// the plug-in classes their labels.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.h"

using nlohmann::json;

namespace {

const std::string kBundles = TEST_SOURCE_DIR "/bundles";

std::map<std::string, json> lines_by_bundle(const std::string& out) {
  std::map<std::string, json> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const json j = json::parse(line);  // throws, failing the test, if not JSON
    lines[j.at("bundle")] = j;
  }
  return lines;
}

struct ClassCase {
  const char* why;
  EnvChanges env;
  const char* one_class;
};

TEST(ScanhostBundlescout, ReceivesEveryReportOfAFolder) {
  const ClassCase cases[] = {
      // scanhost finds the specification bundle in the LV2 path and passes it on.
      {"specs found",
       {{"LV2_PATH", kBundles + "/specs"}, {"BUNDLESCOUT_SPECS", std::nullopt}},
       "Widget"},
      // A value the user set is kept, even an empty one.
      {"user's choice kept",
       {{"LV2_PATH", kBundles + "/specs"}, {"BUNDLESCOUT_SPECS", ""}},
       "Plugin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const ProcessResult r = run_process(
        {SCANHOST_PATH, "--scanner", BUNDLESCOUT_PATH, "-q", kBundles + "/plugins"}, c.env);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const auto lines = lines_by_bundle(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    const std::map<std::string, size_t> plugins = {{"one.lv2", 1}, {"two.lv2", 2}, {"none.lv2", 0}};
    for (const auto& [name, count] : plugins) {
      const json& line = lines.at(kBundles + "/plugins/" + name);
      EXPECT_EQ(line.at("ending"), "report") << name << ": " << line.dump();
      EXPECT_EQ(line.at("exit_status"), 0);
      const json& report = line.at("report");
      EXPECT_EQ(report.at("Bundle"), kBundles + "/plugins/" + name);
      EXPECT_EQ(report.at("Plugins").size(), count) << name;
    }
    const json& one = lines.at(kBundles + "/plugins/one.lv2").at("report").at("Plugins").at(0);
    EXPECT_EQ(one.at("uri"), "urn:velmor:test:one");
    EXPECT_EQ(one.at("audio_in"), 1);
    EXPECT_EQ(one.at("class"), c.one_class);
  }
}

}  // namespace
