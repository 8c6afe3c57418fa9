// The host verdict with BUNDLESCOUT_HOST_PROFILE, on bundles whose data asks
// for one thing each, judged by a profile that makes every refusal a host
// can make; the shipped profiles are held against the real hosts elsewhere.
#include <gtest/gtest.h>

#include <string>

#include "bundlescout/scan/bundle_scan.h"
#include "tests/bundlescout/scan/scan_test_support.h"
#include "tests/support/env_changes.h"
#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;

constexpr char kPlugin[] = "http://velmor.example/verdict/p";
constexpr char kCore[] = "http://lv2plug.in/ns/lv2core#";
constexpr char kUi[] = "http://lv2plug.in/ns/extensions/ui#";

json profile(bool checks_options, bool checks_ui_features, const std::string& widget) {
  return {{"name", "testhost"},
          {"version", "2"},
          {"read_from", "a test"},
          {"instantiate",
           {{"features_passed", {"http://lv2plug.in/ns/ext/urid#map"}},
            {"features_accepted", {std::string(kCore) + "isLive"}},
            {"features_refused", {"http://velmor.example/features/bad"}},
            {"options_passed", {"http://velmor.example/options/ok"}},
            {"checks_required_options", checks_options},
            {"port_classes", {std::string(kCore) + "AudioPort", std::string(kCore) + "ControlPort"}}}},
          {"ui",
           {{"widget", widget},
            {"native", widget.empty() ? json::array() : json::array({widget})},
            {"through_suil", !widget.empty()},
            {"features_passed", {"http://lv2plug.in/ns/ext/urid#map"}},
            {"checks_required_features", checks_ui_features}}},
          {"words",
           {{"feature", "Unsupported required LV2 feature: '{uri}'."},
            {"optional_feature", "Refused optional feature: '{uri}'."},
            {"option", "Unsupported required LV2 option: '{uri}'."},
            {"port_flow", "no flow"},
            {"port_type", "Unknown port type <{uri}>"},
            {"ui_feature", "UI feature '{uri}' is not supported"}}}};
}

// A bundle of one plug-in with the Turtle `extra` added to it.
std::string bundle_make(const TempDir& dir, const std::string& name, const std::string& extra) {
  const std::string bundle = dir.file(name + ".lv2");
  std::filesystem::create_directories(bundle);
  file_write(bundle + "/manifest.ttl",
             "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
             "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
             "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
             "<" + std::string(kPlugin) + "> a lv2:Plugin ; lv2:binary <p.so> ; doap:name \"P\" ;\n"
             "  lv2:port [ a lv2:InputPort , lv2:AudioPort ; lv2:index 0 ; lv2:symbol \"in\" ;"
             " lv2:name \"In\" ] " + extra + " .\n");
  return bundle;
}

json verdict_of(const TempDir& dir, const json& host, const std::string& bundle) {
  const std::string path = dir.file("profile.json");
  file_write(path, host.dump());
  ScopedEnv given("BUNDLESCOUT_HOST_PROFILE", path);
  return plugin_with_uri(report_parse(bundle_scan(bundle, 1, "t")), kPlugin)["in_host"];
}

TEST(HostVerdict, EveryRefusalTheHostMakesInItsWords) {
  TempDir dir;
  const std::string port =
      "; lv2:port [ a lv2:InputPort , <http://velmor.example/ports/Odd> ; lv2:index 1 ;"
      " lv2:symbol \"odd\" ; lv2:name \"Odd\" ]";
  const struct {
    const char* name;
    std::string extra;
    bool checks_options;
    json refusals;
  } cases[] = {
      {"nothing asked", "", true, json::array()},
      {"a feature passed", "; lv2:requiredFeature <http://lv2plug.in/ns/ext/urid#map>", true,
       json::array()},
      {"a feature accepted", "; lv2:requiredFeature lv2:isLive", true, json::array()},
      {"a feature missing", "; lv2:requiredFeature <http://velmor.example/features/x>", true,
       {"Unsupported required LV2 feature: 'http://velmor.example/features/x'."}},
      {"a feature refused even as optional", "; lv2:optionalFeature <http://velmor.example/features/bad>",
       true, {"Refused optional feature: 'http://velmor.example/features/bad'."}},
      {"an option passed", "; <http://lv2plug.in/ns/ext/options#requiredOption> "
                           "<http://velmor.example/options/ok>", true, json::array()},
      {"an option missing", "; <http://lv2plug.in/ns/ext/options#requiredOption> "
                            "<http://velmor.example/options/x>", true,
       {"Unsupported required LV2 option: 'http://velmor.example/options/x'."}},
      {"an option missing, unchecked", "; <http://lv2plug.in/ns/ext/options#requiredOption> "
                                       "<http://velmor.example/options/x>", false, json::array()},
      {"a port of an unknown class", port, true,
       {"Unknown port type <http://velmor.example/ports/Odd>"}},
      {"the same port allowed to stay unconnected", port.substr(0, port.size() - 1) +
           "; lv2:portProperty lv2:connectionOptional ]", true, json::array()},
      {"a port without a flow",
       "; lv2:port [ a lv2:AudioPort ; lv2:index 1 ; lv2:symbol \"x\" ; lv2:name \"X\" ]", true,
       {"no flow"}},
      {"all of them, ports first",
       "; lv2:requiredFeature <http://velmor.example/features/x> " + port, true,
       {"Unknown port type <http://velmor.example/ports/Odd>",
        "Unsupported required LV2 feature: 'http://velmor.example/features/x'."}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bundle = bundle_make(dir, "b" + std::to_string(n++), c.extra);
    const json verdict = verdict_of(dir, profile(c.checks_options, false, ""), bundle);
    EXPECT_EQ(verdict["host"], "testhost 2");
    EXPECT_EQ(verdict["refusals"], c.refusals);
    EXPECT_EQ(verdict["instantiates"], c.refusals.empty());
  }
}

// A host that judges at discovery: a refused feature in words of its own
// whichever way it is asked for, ports named by index and name, and no
// excuse for a port that may stay unconnected.
TEST(HostVerdict, ARefusedFeatureAndPortsInWordsOfTheirOwn) {
  TempDir dir;
  json host = profile(true, false, "");
  host["instantiate"]["excuses_optional_ports"] = false;
  host["words"]["refused_feature"] = "Ignoring LV2 plugin since it cannot do inplace processing.";
  host["words"]["port_type"] = "Port {index} ('{name}') has no known data type";
  const std::string odd =
      "; lv2:port [ a lv2:InputPort , <http://velmor.example/ports/Odd> ; lv2:index 1 ;"
      " lv2:symbol \"odd\" ; lv2:name \"Odd\" ";
  const struct {
    const char* name;
    std::string extra;
    json refusals;
  } cases[] = {
      {"refused, asked for",
       "; lv2:requiredFeature <http://velmor.example/features/bad>",
       {"Ignoring LV2 plugin since it cannot do inplace processing."}},
      {"refused, only offered to",
       "; lv2:optionalFeature <http://velmor.example/features/bad>",
       {"Ignoring LV2 plugin since it cannot do inplace processing."}},
      {"a port of an unknown class", odd + "]", {"Port 1 ('Odd') has no known data type"}},
      {"the same port allowed to stay unconnected",
       odd + "; lv2:portProperty lv2:connectionOptional ]",
       {"Port 1 ('Odd') has no known data type"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bundle = bundle_make(dir, "w" + std::to_string(n++), c.extra);
    const json verdict = verdict_of(dir, host, bundle);
    EXPECT_EQ(verdict["refusals"], c.refusals);
    EXPECT_EQ(verdict["instantiates"], false);
  }
}

// A host that passes what it has, lets the plug-in decide and leaves ports of
// unknown classes unconnected: only the features it refuses are refusals.
TEST(HostVerdict, AHostThatChecksNeitherFeaturesNorPorts) {
  TempDir dir;
  json host = profile(false, false, "");
  host["instantiate"]["checks_required_features"] = false;
  host["instantiate"]["checks_ports"] = false;
  const std::string odd =
      "; lv2:port [ a lv2:InputPort , <http://velmor.example/ports/Odd> ; lv2:index 1 ;"
      " lv2:symbol \"odd\" ; lv2:name \"Odd\" ]";
  const struct {
    const char* name;
    std::string extra;
    json refusals;
  } cases[] = {
      {"a feature it does not pass", "; lv2:requiredFeature <http://velmor.example/features/new>",
       json::array()},
      {"a port of an unknown class", odd, json::array()},
      {"a port of no flow",
       "; lv2:port [ a lv2:ControlPort ; lv2:index 1 ; lv2:symbol \"n\" ; lv2:name \"N\" ]",
       json::array()},
      {"a feature it refuses",
       "; lv2:requiredFeature <http://velmor.example/features/bad>",
       {"Unsupported required LV2 feature: 'http://velmor.example/features/bad'."}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bundle = bundle_make(dir, "q" + std::to_string(n++), c.extra);
    const json verdict = verdict_of(dir, host, bundle);
    EXPECT_EQ(verdict["refusals"], c.refusals);
    EXPECT_EQ(verdict["instantiates"], c.refusals.empty());
  }
}

// Words that name the plug-in, as a host's log line does.
TEST(HostVerdict, WordsThatNameThePlugin) {
  TempDir dir;
  json host = profile(true, true, std::string(kUi) + "X11UI");
  host["words"]["feature"] = "{plugin} requires unsupported feature {uri}";
  host["words"]["option"] = "{plugin} requires unsupported option {uri}";
  host["words"]["ui_feature"] = "{plugin} requires unsupported feature {uri}";
  const std::string p = kPlugin;
  const struct {
    const char* name;
    std::string extra;
    json refusals;
    json ui_refusals;
  } cases[] = {
      {"a feature",
       "; lv2:requiredFeature <http://velmor.example/features/new>",
       {p + " requires unsupported feature http://velmor.example/features/new"},
       json::array()},
      {"an option",
       "; <http://lv2plug.in/ns/ext/options#requiredOption> <http://velmor.example/options/new>",
       {p + " requires unsupported option http://velmor.example/options/new"},
       json::array()},
      {"a UI's feature",
       "; ui:ui <http://velmor.example/verdict/u> . <http://velmor.example/verdict/u> a ui:X11UI ;"
       " ui:binary <u.so> ; lv2:requiredFeature <http://velmor.example/features/new>",
       json::array(),
       {"UI http://velmor.example/verdict/u: " + p +
        " requires unsupported feature http://velmor.example/features/new"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bundle = bundle_make(dir, "n" + std::to_string(n++), c.extra);
    const json verdict = verdict_of(dir, host, bundle);
    EXPECT_EQ(verdict["refusals"], c.refusals);
    EXPECT_EQ(verdict["ui_refusals"], c.ui_refusals);
  }
}

// A host that prefers one embeddable type over lilv's order, and shows
// external UIs in windows of their own when it can embed none.
TEST(HostVerdict, APreferredTypeFirstAndExternalUisLast) {
  TempDir dir;
  const std::string gtk2 = std::string(kUi) + "GtkUI";
  const std::string kx = "http://kxstudio.sf.net/ns/lv2ext/external-ui#Widget";
  json host = profile(false, false, gtk2);
  host["ui"]["preferred"] = {std::string(kUi) + "X11UI"};
  host["ui"]["external"] = {kx, std::string(kUi) + "external"};
  const std::string wrappers = dir.file("suil");
  std::filesystem::create_directories(wrappers);
  file_write(wrappers + "/libsuil_x11_in_gtk2.so", "");  // there; no checker judges it
  ScopedEnv modules("SUIL_MODULE_DIR", wrappers);
  // Two UIs, a before b in lilv's order.
  const auto uis = [](const std::string& a, const std::string& b) {
    return "; ui:ui <http://velmor.example/verdict/a> , <http://velmor.example/verdict/b> ."
           " <http://velmor.example/verdict/a> a " +
           a +
           " ; ui:binary <a.so> ."
           " <http://velmor.example/verdict/b> a " +
           b + " ; ui:binary <b.so>";
  };
  const std::string kx_type = "<" + kx + ">";
  const struct {
    const char* name;
    std::string extra;
    json ui;
    json refusals;
  } cases[] = {
      {"the preferred type after another it embeds", uis("ui:GtkUI", "ui:X11UI"),
       "http://velmor.example/verdict/b", json::array()},
      {"one it embeds before an external one", uis(kx_type, "ui:GtkUI"),
       "http://velmor.example/verdict/b", json::array()},
      {"external ones in the host's order", uis("ui:external", kx_type),
       "http://velmor.example/verdict/b", json::array()},
      {"an external one beside one it cannot show", uis("ui:Gtk3UI", "ui:external"),
       "http://velmor.example/verdict/b", json::array()},
      {"neither",
       uis("ui:Gtk3UI", "ui:Qt4UI"),
       nullptr,
       {"UI http://velmor.example/verdict/a is a Gtk 3 UI, which testhost 2 cannot show",
        "UI http://velmor.example/verdict/b is a Qt 4 UI, which testhost 2 cannot show"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bundle = bundle_make(dir, "x" + std::to_string(n++), c.extra);
    const json verdict = verdict_of(dir, host, bundle);
    EXPECT_EQ(verdict["ui"], c.ui);
    EXPECT_EQ(verdict["ui_refusals"], c.refusals);
  }
}

TEST(HostVerdict, TheUiTheHostWouldShowOrWhyNone) {
  TempDir dir;
  const std::string gtk3 = std::string(kUi) + "Gtk3UI";
  const std::string qt5 = std::string(kUi) + "Qt5UI";
  // UIs in the order lilv lists them: by URI.
  const auto ui = [](const std::string& name, const std::string& type, const std::string& more) {
    return "; ui:ui <http://velmor.example/verdict/" + name + "> . <http://velmor.example/verdict/" +
           name + "> a ui:" + type + " ; ui:binary <" + name + ".so> " + more;
  };
  const std::string wrappers = dir.file("suil");  // a module folder with no wrapper in it
  std::filesystem::create_directories(wrappers);
  ScopedEnv modules("SUIL_MODULE_DIR", wrappers);
  const struct {
    const char* name;
    std::string extra;
    std::string widget;
    bool checks_features;
    json ui;
    json refusals;
  } cases[] = {
      {"its own type", ui("a", "Gtk3UI", ""), gtk3, false, "http://velmor.example/verdict/a",
       json::array()},
      {"a type it cannot show", ui("a", "GtkUI", ""), gtk3, false, nullptr,
       {"UI http://velmor.example/verdict/a is a Gtk 2 UI, which testhost 2 cannot show"}},
      {"the first it can show",
       "; ui:ui <http://velmor.example/verdict/a> , <http://velmor.example/verdict/b> ."
       " <http://velmor.example/verdict/a> a ui:GtkUI ; ui:binary <a.so> ."
       " <http://velmor.example/verdict/b> a ui:Gtk3UI ; ui:binary <b.so>",
       gtk3, false,
       "http://velmor.example/verdict/b", json::array()},
      {"no widget at all", ui("a", "Gtk3UI", ""), "", false, nullptr,
       {"UI http://velmor.example/verdict/a is a Gtk 3 UI, which testhost 2 cannot show"}},
      {"a wrapper that is not there", ui("a", "X11UI", ""), qt5, false, nullptr,
       {"UI http://velmor.example/verdict/a needs suil's wrapper " + wrappers +
        "/libsuil_x11_in_qt5.so, which is not installed"}},
      {"a feature it lacks, checked",
       ui("a", "Gtk3UI", "; lv2:requiredFeature <http://velmor.example/features/y>"), gtk3, true,
       nullptr,
       {"UI http://velmor.example/verdict/a: UI feature 'http://velmor.example/features/y' is not "
        "supported"}},
      {"a feature it lacks, unchecked",
       ui("a", "Gtk3UI", "; lv2:requiredFeature <http://velmor.example/features/y>"), gtk3, false,
       "http://velmor.example/verdict/a", json::array()},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bundle = bundle_make(dir, "u" + std::to_string(n++), c.extra);
    const json verdict = verdict_of(dir, profile(false, c.checks_features, c.widget), bundle);
    EXPECT_EQ(verdict["ui"], c.ui);
    EXPECT_EQ(verdict["ui_refusals"], c.refusals);
  }
}

// With the check of binaries the host opens the UI it picked, and shows
// none when that UI's library cannot load.
TEST(HostVerdict, APickedUiWhoseLibraryCannotLoadIsShownNot) {
  TempDir dir;
  const std::string bundle = bundle_make(
      dir, "gone",
      "; ui:ui <http://velmor.example/verdict/a> . <http://velmor.example/verdict/a> a ui:Gtk3UI ;"
      " ui:binary <a.so>");
  ScopedEnv check("BUNDLESCOUT_CHECK_BINARIES", std::string("1"));
  const json verdict = verdict_of(dir, profile(false, false, std::string(kUi) + "Gtk3UI"), bundle);
  EXPECT_EQ(verdict["ui"], nullptr);
  EXPECT_EQ(verdict["ui_refusals"],
            json::array({"UI http://velmor.example/verdict/a cannot load: " + bundle +
                         "/a.so: cannot open shared object file: No such file or directory"}));
}

TEST(HostVerdict, AProfileThatCannotBeReadIsTheScansError) {
  TempDir dir;
  const std::string bundle = bundle_make(dir, "b", "");
  const std::string path = dir.file("bad.json");
  file_write(path, "{}");
  ScopedEnv given("BUNDLESCOUT_HOST_PROFILE", path);
  const json report = report_parse(bundle_scan(bundle, 1, "t"));
  EXPECT_EQ(report["Error"], "Exception: host profile " + path + ": name is missing");
  EXPECT_EQ(report["Plugins"], json::array());
}

}  // namespace
