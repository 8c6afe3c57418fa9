// Plug-ins that two bundles of one run both declare.
#include "scanhost/lines/plugin_owners.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// Starts from an array so that an empty list of URIs would still give "Plugins" as [] and not
// null; order and repeats are kept as given.
Json report_of(const std::vector<std::string>& uris) {
  Json plugins = Json::array();
  for (const auto& uri : uris) plugins.push_back({{"uri", uri}, {"name", "x"}});
  return {{"Bundle", "b"}, {"Request", 1}, {"Token", "t"}, {"Plugins", plugins}};
}

TEST(PluginOwners, LaterBundlesLearnOfEarlierOnes) {
  struct Step {
    const char* bundle;
    Json report;
    std::vector<std::string> clashes;  // "URI first-bundle" for each duplicate found
  };
  const Step steps[] = {
      {"/home/u/.lv2/amp.lv2", report_of({"urn:amp", "urn:amp-stereo"}), {}},  // first: no clash
      {"/usr/lib/lv2/amp.lv2", report_of({"urn:amp-stereo", "urn:amp"}),       // the packaged copy
       {"urn:amp-stereo /home/u/.lv2/amp.lv2", "urn:amp /home/u/.lv2/amp.lv2"}},
      {"/opt/lv2/amp.lv2", report_of({"urn:amp", "urn:new"}),  // a third copy: named against the first
       {"urn:amp /home/u/.lv2/amp.lv2"}},
      {"/usr/lib/lv2/twice.lv2", report_of({"urn:twice", "urn:twice"}), {}},  // twice in one report
      {"/usr/lib/lv2/odd.lv2", Json::parse(R"({"Plugins":[{"uri":7},{"uri":""},{},3]})"),
       {}},                                                            // no usable URI
      {"/usr/lib/lv2/empty.lv2", Json(nullptr), {}},                   // no report
      {"/usr/lib/lv2/error.lv2", Json::parse(R"({"Error":"x","Plugins":[]})"), {}},
      {"/usr/lib/lv2/new.lv2", report_of({"urn:new"}), {"urn:new /opt/lv2/amp.lv2"}},
  };
  PluginOwners owners;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.bundle);
    std::vector<std::string> clashes;
    for (const auto& d : owners.take(step.bundle, step.report)) {
      EXPECT_EQ(d.bundle, step.bundle);
      clashes.push_back(d.uri + " " + d.first_bundle);
    }
    EXPECT_EQ(clashes, step.clashes);
  }
}

// The copy a host loads is the first in lilv's order, whichever scan ends
// first. A line learns of its duplicate only when the copy loaded is known:
// noted, and every bundle before it in lilv's order noted too; all() tells
// every duplicate once every line is in.
TEST(PluginOwners, TheCopyFirstInLilvsOrderIsTheOneLoaded) {
  const std::string home = "/home/u/.lv2/amp.lv2", local = "/usr/local/lib/lv2/amp.lv2",
                    system = "/usr/lib/lv2/amp.lv2", elsewhere = "/opt/amp.lv2";
  const BundleOrder order({home, local, system});
  struct Case {
    std::vector<std::string> noted;  // in the order their lines come
    std::vector<std::string> told;   // "LOADED PASSED-OVER" that the lines carry, in order
    std::vector<std::string> all;    // the same once every line is in
  };
  const Case cases[] = {
      {{home, system}, {home + " " + system}, {home + " " + system}},
      // the loaded copy's line comes last: the other's line could not know
      {{system, home}, {}, {home + " " + system}},
      {{home, local, system}, {home + " " + local, home + " " + system},
       {home + " " + local, home + " " + system}},
      // local looks loaded when its line comes, but home is still to come
      {{system, local, home}, {}, {home + " " + system, home + " " + local}},
      {{local, home, system}, {home + " " + system}, {home + " " + local, home + " " + system}},
      // system's line would name local, which home passes over too
      {{local, system, home}, {}, {home + " " + local, home + " " + system}},
      // a bundle outside the order comes after all in it
      {{elsewhere, system}, {}, {system + " " + elsewhere}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.noted.front() + " first, of " + std::to_string(c.noted.size()));
    PluginOwners owners(order);
    std::vector<std::string> told;
    for (const auto& bundle : c.noted) {
      for (const auto& d : owners.take(bundle, std::vector<std::string>{"urn:amp"})) {
        EXPECT_EQ(d.uri, "urn:amp");
        EXPECT_EQ(d.bundle, bundle);
        told.push_back(d.first_bundle + " " + d.bundle);
      }
    }
    EXPECT_EQ(told, c.told);
    std::vector<std::string> all;
    for (const auto& d : owners.all()) all.push_back(d.first_bundle + " " + d.bundle);
    EXPECT_EQ(all, c.all);
  }
  EXPECT_EQ(BundleOrder(std::vector<std::string>{}).rank("/x"), 0u);
}

TEST(PluginOwners, ProblemNamesBothBundlesAndTheOneLoaded) {
  EXPECT_EQ(duplicate_problem({"urn:amp", "/home/u/.lv2/amp.lv2", "/usr/lib/lv2/amp.lv2"}),
            "duplicate plug-in urn:amp: in /home/u/.lv2/amp.lv2 and in /usr/lib/lv2/amp.lv2; "
            "a host loads the one in /home/u/.lv2/amp.lv2");
}

}  // namespace
