// Real third-party bundles from Debian packages, checked on facts that lv2info
// also shows.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "bundlescout/scan/bundle_scan.h"
#include "tests/bundlescout/scan/scan_test_support.h"
#include "tests/support/env_changes.h"

namespace {

using nlohmann::json;

TEST(RealBundle, MdaDx10PortsClassAndPresets) {
  struct Case {
    const char* specs;
    const char* class_label;
  };
  const Case cases[] = {
      {nullptr, "Plugin"},  // class vocabulary not loaded
      {"/usr/lib/lv2/core.lv2", "Instrument Plugin"},
  };
  for (const Case& c : cases) {
    ScopedEnv env("BUNDLESCOUT_SPECS",
                  c.specs ? std::optional<std::string>(c.specs) : std::nullopt);
    const json report = report_parse(bundle_scan("/usr/lib/lv2/mda.lv2/", 3, "t"));
    EXPECT_EQ(report["Bundle"], "/usr/lib/lv2/mda.lv2/");
    EXPECT_GT(report["Plugins"].size(), 20u);
    json dx10 = plugin_with_uri(report, "http://drobilla.net/plugins/mda/DX10");
    EXPECT_EQ(dx10["name"], "MDA DX10");
    EXPECT_EQ(dx10["class"], c.class_label);
    EXPECT_EQ(dx10["control_in"], 16);
    EXPECT_EQ(dx10["audio_out"], 2);
    EXPECT_EQ(dx10["midi_in"], 1);
    EXPECT_EQ(dx10["atom_in"], 0);
    EXPECT_EQ(dx10["has_ui"], false);
    EXPECT_EQ(dx10["preset_uris"].size(), 32u);
    const std::set<std::string> bundles(dx10["preset_bundles"].begin(),
                                        dx10["preset_bundles"].end());
    EXPECT_EQ(bundles, std::set<std::string>{"file:///usr/lib/lv2/mda.lv2/"});
  }
}

TEST(RealBundle, ExampleSamplerHasAGtkUi) {
  const json report = report_parse(bundle_scan("/usr/lib/lv2/eg-sampler.lv2", 3, "t"));
  ASSERT_EQ(report["Plugins"].size(), 1u);
  json sampler = plugin_with_uri(report, "http://lv2plug.in/plugins/eg-sampler");
  EXPECT_EQ(sampler["name"], "Exampler");
  EXPECT_EQ(sampler["has_ui"], true);
  EXPECT_EQ(sampler["ui_uris"], json::array({"http://lv2plug.in/ns/extensions/ui#GtkUI"}));
  EXPECT_EQ(sampler["midi_in"], 1);
  EXPECT_EQ(sampler["atom_out"], 1);
  EXPECT_EQ(sampler["audio_out"], 1);
  EXPECT_EQ(sampler["preset_uris"], json::array());
}

}  // namespace
