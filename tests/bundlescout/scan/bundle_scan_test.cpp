#include "bundlescout/scan/bundle_scan.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "bundlescout/scan/lilv_handles.h"
#include "scanner_contract/scanner_contract.h"
#include "tests/bundlescout/scan/scan_test_support.h"
#include "tests/support/env_changes.h"
#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;

std::set<std::string> plugin_uris(const json& report) {
  std::set<std::string> uris;
  for (const json& plugin : report["Plugins"]) uris.insert(plugin["uri"].get<std::string>());
  return uris;
}

TEST(BundleScanFileUri, MakesADirectoryUri) {
  struct Case {
    std::string path;
    std::string uri;
  };
  const Case cases[] = {
      {"/usr/lib/lv2/amp.lv2///", "file:///usr/lib/lv2/amp.lv2/"},  // trailing slashes dropped
      {"/usr/lib/lv2/amp.lv2", "file:///usr/lib/lv2/amp.lv2/"},
      {"amp.lv2", "file:///amp.lv2/"},  // relative: no base
      {"", "file:///"},
      {"/", "file:///"},
      {"///", "file:///"},
      // Bytes that would start an escape, a fragment or a query, and the
      // backslash, an ordinary byte of a Linux file name.
      {"/a/x%41.lv2", "file:///a/x%2541.lv2/"},
      {"/a/100%", "file:///a/100%25/"},
      {"/a/x#y.lv2", "file:///a/x%23y.lv2/"},
      {"/a/x?y.lv2", "file:///a/x%3Fy.lv2/"},
      {"C:\\Plugins\\amp.lv2\\", "file:///C:%5CPlugins%5Camp.lv2%5C/"},
      // Every other byte stays as it is.
      {"/a b/\"q\"/[x]/caf\xC3\xA9/;&=+@'!$,~.lv2",
       "file:///a b/\"q\"/[x]/caf\xC3\xA9/;&=+@'!$,~.lv2/"},
      {"/t\tab/\xFF", "file:///t\tab/\xFF/"},
  };
  for (const Case& c : cases) EXPECT_EQ(bundle_file_uri(c.path), c.uri) << c.path;
}

TEST(BundleScan, MissingPathGivesBundleNotFound) {
  const TempDir temp;
  const std::string dir = temp.path().string();
  std::ofstream(dir + "/file").put('x');
  const std::string cases[] = {
      dir + "/absent.lv2",      // nothing there
      dir + "/file/inner.lv2",  // a leading component is not a directory
      dir + "/dangling.lv2",    // a symbolic link to nothing
  };
  ASSERT_EQ(symlink((dir + "/nowhere").c_str(), (dir + "/dangling.lv2").c_str()), 0);
  for (const std::string& path : cases) {
    testing::internal::CaptureStderr();
    const std::string report = bundle_scan(path, 12, "tok");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid bundle path: " + path + "\n");
    EXPECT_EQ(report, "{\"Bundle\":\"" + path +
                          "\",\"Request\":12,\"Token\":\"tok\",\"Error\":\"Bundle not found\","
                          "\"Plugins\":[]}");
  }
}

TEST(BundleScan, StatusFailureOtherThanMissingBecomesAnException) {
  const TempDir temp;
  const std::string dir = temp.path().string();
  const std::string loop = dir + "/loop.lv2";
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  testing::internal::CaptureStderr();
  const json report = report_parse(bundle_scan(loop, 4, "t"));
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string message = report.value("Error", "");
  EXPECT_EQ(message.rfind("Exception: ", 0), 0u) << message;
  EXPECT_NE(message.find("symbolic links"), std::string::npos) << message;
  EXPECT_EQ(err, message + "\n");
  EXPECT_EQ(report["Plugins"], json::array());
}

TEST(BundleScan, RegularFileIsScannedAndHasNoPlugins) {
  const TempDir temp;
  const std::string dir = temp.path().string();
  const std::string path = dir + "/not \"a\" bundle";
  std::ofstream(path) << "plain text\n";
  testing::internal::CaptureStderr();
  const std::string report = bundle_scan(path, 5, "");
  testing::internal::GetCapturedStderr();  // lilv's complaint about the missing manifest
  EXPECT_EQ(report, "{\"Bundle\":\"" + dir +
                        "/not \\\"a\\\" bundle\",\"Request\":5,\"Token\":\"\",\"Plugins\":[]}");
  EXPECT_EQ(report_parse(report)["Bundle"], path);
}

TEST(BundleScan, TrailingSlashesSelectTheSamePlugins) {
  const std::string path = fixture_bundle("ports.lv2");
  testing::internal::CaptureStderr();
  const json plain = report_parse(bundle_scan(path, 1, "t"));
  const json slashed = report_parse(bundle_scan(path + "///", 1, "t"));
  testing::internal::GetCapturedStderr();
  const std::set<std::string> expected = {"http://velmor.example/plugins/ports",
                                          "http://velmor.example/plugins/nameless",
                                          "http://velmor.example/plugins/plain"};
  EXPECT_EQ(plugin_uris(plain), expected);
  EXPECT_EQ(plugin_uris(slashed), expected);
  EXPECT_EQ(slashed["Bundle"], path + "///");  // the path as it arrived
}

TEST(BundleScan, RelativePathsAreTakenFromTheWorkingFolder) {
  const std::string fixtures = std::filesystem::path(fixture_bundle("ports.lv2")).parent_path();
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(fixtures.c_str()), 0);
  testing::internal::CaptureStderr();
  const json plain = report_parse(bundle_scan("ports.lv2", 1, "t"));
  const json dotted = report_parse(bundle_scan("./ports.lv2/", 1, "t"));
  json classes;
  {
    // A vocabulary bundle named relative to the working folder is loaded too.
    ScopedEnv env("BUNDLESCOUT_SPECS", std::string("vocabulary.lv2"));
    classes = report_parse(bundle_scan("classes.lv2", 1, "t"));
  }
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(::chdir(previous), 0);
  const std::set<std::string> expected = {"http://velmor.example/plugins/ports",
                                          "http://velmor.example/plugins/nameless",
                                          "http://velmor.example/plugins/plain"};
  EXPECT_EQ(plugin_uris(plain), expected) << err;
  EXPECT_EQ(plugin_uris(dotted), expected) << err;
  EXPECT_EQ(dotted["Bundle"], "./ports.lv2/");  // the path as it arrived
  EXPECT_EQ(plugin_with_uri(classes, "http://velmor.example/plugins/widget")["class"],
            "Widget Plugin");
}

// Every report is strict JSON whose only raw line feeds separate plug-in
// objects, and nothing follows the final brace.
TEST(BundleScan, ReportsOfFixturesAreCompactJson) {
  struct Case {
    std::string bundle;
    std::size_t plugins;
  };
  const Case cases[] = {
      {"ports.lv2", 3}, {"ui.lv2", 1}, {"presets.lv2", 2}, {"text.lv2", 1}, {"classes.lv2", 2},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    const std::string report = bundle_scan(fixture_bundle(c.bundle), 9, "tok");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(report_parse(report)["Plugins"].size(), c.plugins) << c.bundle;
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), std::ptrdiff_t(c.plugins - 1));
    for (std::size_t at = report.find('\n'); at != std::string::npos;
         at = report.find('\n', at + 1)) {
      EXPECT_EQ(report.substr(at - 2, 4), "},\n{") << c.bundle;
    }
    EXPECT_EQ(report.back(), '}') << c.bundle;
  }
}

TEST(BundleScan, WholeReportOfOneBundle) {
  const std::string path = fixture_bundle("ui.lv2");
  EXPECT_EQ(bundle_scan(path, -5, "a-token"),
            "{\"Bundle\":\"" + path +
                "\",\"Request\":-5,\"Token\":\"a-token\",\"Plugins\":["
                "{\"uri\":\"http://velmor.example/plugins/with-uis\",\"name\":\"With UIs\","
                "\"class\":\"Plugin\",\"author\":\"\",\"documentationLink\":\"\",\"audio_in\":0,"
                "\"audio_out\":0,\"midi_in\":0,\"midi_out\":0,\"control_in\":0,\"control_out\":0,"
                "\"atom_in\":0,\"atom_out\":0,\"cv_in\":0,\"has_ui\":true,\"ui_uris\":["
                "\"http://lv2plug.in/ns/extensions/ui#X11UI\","
                "\"http://lv2plug.in/ns/extensions/ui#X11UI\"],\"preset_uris\":[],"
                "\"preset_bundles\":[]}]}");
}

TEST(BundleScan, ClassLabelsComeFromTheListedVocabularyBundles) {
  const std::string core = "/usr/lib/lv2/core.lv2";
  const std::string vocabulary = fixture_bundle("vocabulary.lv2");
  struct Case {
    std::optional<std::string> specs;
    std::string reverb;
    std::string widget;
    bool quiet;  // lilv has nothing to complain about
  };
  const Case cases[] = {
      {std::nullopt, "Plugin", "Plugin", true},  // unset: every plug-in gets the generic class
      {"", "Plugin", "Plugin", true},            // empty is the same as unset
      {core, "Reverb Plugin", "Plugin", true},   // the core defines only the reverb class
      // leading, doubled and trailing separators are skipped, not loaded as "/"
      {":" + core + "::" + vocabulary + ":", "Reverb Plugin", "Widget Plugin", true},
      // an unreadable entry does not stop the others
      {"/nonexistent/none.lv2:" + vocabulary, "Plugin", "Widget Plugin", false},
  };
  for (const Case& c : cases) {
    ScopedEnv env("BUNDLESCOUT_SPECS", c.specs);
    testing::internal::CaptureStderr();
    const json report = report_parse(bundle_scan(fixture_bundle("classes.lv2"), 1, "t"));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string label = c.specs.value_or("(unset)");
    EXPECT_EQ(err.empty(), c.quiet) << label << ": " << err;
    EXPECT_EQ(plugin_with_uri(report, "http://velmor.example/plugins/reverb")["class"], c.reverb)
        << label;
    EXPECT_EQ(plugin_with_uri(report, "http://velmor.example/plugins/widget")["class"], c.widget)
        << label;
  }
}

TEST(BundleScan, PluginOfAListedVocabularyBundleIsNotReported) {
  ScopedEnv env("BUNDLESCOUT_SPECS", fixture_bundle("vocabulary.lv2"));
  const json report = report_parse(bundle_scan(fixture_bundle("classes.lv2"), 1, "t"));
  EXPECT_EQ(plugin_uris(report), (std::set<std::string>{"http://velmor.example/plugins/reverb",
                                                        "http://velmor.example/plugins/widget"}));
  // The same plug-in is reported when its own bundle is the one scanned.
  const json own = report_parse(bundle_scan(fixture_bundle("vocabulary.lv2"), 1, "t"));
  EXPECT_EQ(plugin_uris(own),
            (std::set<std::string>{"http://velmor.example/plugins/from-vocabulary"}));
}

TEST(BundleScan, ExceptionWhileDescribingDropsEverything) {
  struct Case {
    std::function<void()> raise;
    std::string message;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("third plug-in failed"); }, "Exception: third plug-in failed"},
      {[] { throw 42; }, "Unknown exception"},
      // The line scanhost takes for a scanner out of memory.
      {[] { throw std::bad_alloc(); }, kOutOfMemoryLine},
  };
  const std::string path = fixture_bundle("ports.lv2");
  for (const Case& c : cases) {
    int calls = 0;
    const PluginDescriber failing_third = [&](LilvWorld* world, const LilvPlugin* plugin,
                                              const LilvNode* preset, const LilvNode* see_also) {
      if (++calls == 3) c.raise();
      return plugin_describe(world, plugin, preset, see_also);
    };
    testing::internal::CaptureStderr();
    const std::string report = bundle_scan(path, 8, "tok", failing_third);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(report, "{\"Bundle\":\"" + path + "\",\"Request\":8,\"Token\":\"tok\",\"Error\":\"" +
                          c.message + "\",\"Plugins\":[]}");
    EXPECT_NE(err.find(c.message + "\n"), std::string::npos) << err;
  }
}

// The fixture's library leaves a marker file whenever it is loaded.
class BundleScanDynamicManifest : public testing::Test {
 protected:
  bool marker_exists() const { return std::filesystem::exists(marker_); }

  TempDir dir_;
  std::string marker_ = dir_.file("marker");
};

TEST_F(BundleScanDynamicManifest, ScanNeverRunsTheBundleLibrary) {
  ScopedEnv env("VELMOR_SCAN_MARKER", marker_);
  const json report = report_parse(bundle_scan(DYNAMIC_BUNDLE, 2, "t"));
  EXPECT_FALSE(report.contains("Error"));
  EXPECT_EQ(plugin_uris(report), std::set<std::string>{"http://velmor.example/plugins/static"});
  EXPECT_FALSE(marker_exists());
}

// Shows that the fixture is armed: a lilv world with default options does
// load the library.
TEST_F(BundleScanDynamicManifest, DefaultWorldWouldRunIt) {
  ScopedEnv env("VELMOR_SCAN_MARKER", marker_);
  WorldHandle world(lilv_world_new());
  ASSERT_TRUE(world);
  NodeHandle bundle(lilv_new_uri(world.get(), bundle_file_uri(DYNAMIC_BUNDLE).c_str()));
  lilv_world_load_bundle(world.get(), bundle.get());
  EXPECT_TRUE(marker_exists());
}

}  // namespace
