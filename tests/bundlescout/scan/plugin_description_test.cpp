#include "bundlescout/scan/plugin_description.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "bundlescout/scan/lilv_handles.h"
#include "bundlescout/scan/bundle_scan.h"
#include "tests/bundlescout/scan/scan_test_support.h"
#include "tests/support/env_changes.h"

namespace {

using nlohmann::json;

json scan_fixture(const std::string& name) {
  return report_parse(bundle_scan(fixture_bundle(name), 1, "t"));
}

TEST(PluginDescriptionUriDirectory, KeepsUpToTheLastSlash) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"file:///p/presets.lv2/warm.ttl", "file:///p/presets.lv2/"},
      {"file:///p/presets.lv2/warm.ttl#1", "file:///p/presets.lv2/"},
      {"file:///p/presets.lv2/", "file:///p/presets.lv2/"},  // already a directory
      {"urn:example:warm", ""},                              // no slash at all
      {"/", "/"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(uri_directory(c.text), c.expected) << c.text;
}

TEST(PluginDescriptionNodeText, UriLiteralAndNull) {
  WorldHandle world(lilv_world_new());
  ASSERT_TRUE(world);
  NodeHandle uri(lilv_new_uri(world.get(), "http://example.org/a#b"));
  NodeHandle literal(lilv_new_string(world.get(), "caf\xc3\xa9"));
  NodeHandle number(lilv_new_int(world.get(), -12));
  EXPECT_EQ(node_text(uri.get()), "http://example.org/a#b");
  EXPECT_EQ(node_text(literal.get()), "caf\xc3\xa9");
  EXPECT_EQ(node_text(number.get()), "-12");
  EXPECT_EQ(node_text(nullptr), "");
}

TEST(PluginDescription, CountsEachPortUnderAtMostOneKind) {
  // ports.lv2 has one port of each kind plus: an audio port of both
  // directions (input), a control port of no direction (not counted), a CV
  // output (not counted), an event-extension port (not counted), a
  // control+audio input (audio wins) and a CV+MIDI atom input (atom wins).
  json plugin = plugin_with_uri(scan_fixture("ports.lv2"), "http://velmor.example/plugins/ports");
  const std::map<std::string, int> expected = {
      {"audio_in", 3},    {"audio_out", 1}, {"midi_in", 2},  {"midi_out", 1}, {"control_in", 1},
      {"control_out", 1}, {"atom_in", 1},   {"atom_out", 1}, {"cv_in", 1},
  };
  for (const auto& [key, count] : expected) EXPECT_EQ(plugin[key], count) << key;
  EXPECT_EQ(plugin["name"], "Port Zoo");
  EXPECT_EQ(plugin["author"], "Ada Example");
  EXPECT_EQ(plugin["documentationLink"], "http://velmor.example/ada");
  EXPECT_EQ(plugin["has_ui"], false);
  EXPECT_EQ(plugin["ui_uris"], json::array());
  EXPECT_EQ(plugin["preset_uris"], json::array());
  EXPECT_EQ(plugin["preset_bundles"], json::array());
}

TEST(PluginDescription, PluginWithoutNameKeepsItsOtherFields) {
  testing::internal::CaptureStderr();
  json plugin =
      plugin_with_uri(scan_fixture("ports.lv2"), "http://velmor.example/plugins/nameless");
  testing::internal::GetCapturedStderr();  // lilv's own warning about the name
  EXPECT_EQ(plugin["name"], "");
  EXPECT_EQ(plugin["class"], "Plugin");
  EXPECT_EQ(plugin["author"], "Nameless Maker");
  EXPECT_EQ(plugin["documentationLink"], "");
  EXPECT_EQ(plugin["audio_out"], 1);
}

TEST(PluginDescription, TwoUisOfOneTypeListTheTypeTwice) {
  json plugin = plugin_with_uri(scan_fixture("ui.lv2"), "http://velmor.example/plugins/with-uis");
  EXPECT_EQ(plugin["has_ui"], true);
  EXPECT_EQ(plugin["ui_uris"], json::array({"http://lv2plug.in/ns/extensions/ui#X11UI",
                                            "http://lv2plug.in/ns/extensions/ui#X11UI"}));
}

TEST(PluginDescription, PresetsAndTheDirectoriesOfTheirData) {
  const json report = scan_fixture("presets.lv2");
  json plugin = plugin_with_uri(report, "http://velmor.example/plugins/preset-host");
  const std::string own = "file://" + fixture_bundle("presets.lv2") + "/";
  ASSERT_EQ(plugin["preset_uris"].size(), plugin["preset_bundles"].size());
  std::map<std::string, std::string> bundle_of;
  for (std::size_t i = 0; i < plugin["preset_uris"].size(); ++i) {
    bundle_of[plugin["preset_uris"][i]] = plugin["preset_bundles"][i];
  }
  const std::map<std::string, std::string> expected = {
      // directory of the first rdfs:seeAlso, even in another bundle
      {"http://velmor.example/presets/elsewhere", "file:///p/presets.lv2/"},
      // no rdfs:seeAlso: directory of the preset's own URI
      {"file:///p/presets.lv2/warm.ttl#1", "file:///p/presets.lv2/"},
      // no rdfs:seeAlso and no "/": empty, but still listed
      {"urn:example:warm", ""},
      // three presets stored in the scanned bundle
      {"http://velmor.example/presets/stored-1", own},
      {"http://velmor.example/presets/stored-2", own},
      {"http://velmor.example/presets/stored-3", own},
  };
  // Six entries, so neither the pset:Bank nor the other plug-in's preset.
  EXPECT_EQ(plugin["preset_uris"].size(), expected.size());
  EXPECT_EQ(bundle_of, expected);

  json other = plugin_with_uri(report, "http://velmor.example/plugins/other");
  EXPECT_EQ(other["preset_uris"], json::array({"http://velmor.example/presets/for-other"}));
}

// lilv keeps a plug-in's presets in the order of its nodes' addresses: a
// scan in a fresh process and one in a copy of a process that has loaded the
// specification bundles first would list them differently. They come sorted,
// with their directories, whichever way the bundle is scanned; of several
// rdfs:seeAlso files the first by URI names the directory.
TEST(PluginDescription, PresetsComeInTheOrderOfTheirUrisEitherWay) {
  const std::string bundle = fixture_bundle("order.lv2");
  ScopedEnv specs("BUNDLESCOUT_SPECS", std::string("/usr/lib/lv2/core.lv2"));
  const std::string fresh = bundle_scan(bundle, 1, "t");
  const std::string prepared = bundle_scan_in(specification_world_new(), bundle, 1, "t");
  EXPECT_EQ(fresh, prepared);

  json plugin = plugin_with_uri(report_parse(fresh), "http://velmor.example/plugins/ordered");
  EXPECT_EQ(plugin["preset_uris"],
            json::array({"http://velmor.example/presets/alpha", "http://velmor.example/presets/mu",
                         "http://velmor.example/presets/zeta"}));
  EXPECT_EQ(plugin["preset_bundles"],
            json::array({"http://velmor.example/presets/", "file:///q/earlier/",
                         "file://" + bundle + "/"}));
}

TEST(PluginDescription, TextsComeThroughByteForByte) {
  const std::string report = bundle_scan(fixture_bundle("text.lv2"), 1, "t");
  // Escapes as the report carries them; UTF-8 and "/" untouched.
  EXPECT_NE(report.find("\"name\":\"Say \\\"hi\\\" \\\\ tab\\there\\u000bvt Caf\xc3\xa9 "
                        "\xc3\x9cn\xc3\xaf"
                        "c\xc3\xb8"
                        "d\xc3\xa9\""),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\"author\":\"Line one\\nline two\\r\\u0001\\u001f\x7f\""),
            std::string::npos)
      << report;
  json plugin =
      plugin_with_uri(report_parse(report), "http://velmor.example/plugins/text/caf%C3%A9");
  EXPECT_EQ(plugin["name"],
            "Say \"hi\" \\ tab\there\x0bvt Caf\xc3\xa9 \xc3\x9cn\xc3\xaf"
            "c\xc3\xb8"
            "d\xc3\xa9");
  EXPECT_EQ(plugin["documentationLink"], "http://velmor.example/people/zo\xc3\xab/");
}

}  // namespace
