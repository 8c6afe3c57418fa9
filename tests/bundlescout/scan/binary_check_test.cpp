// The check of plug-in and UI libraries asked for with
// BUNDLESCOUT_CHECK_BINARIES=1, on a bundle whose libraries the compiler
// builds at test time, in the layout real bundles use.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bundlescout/scan/plugin_binaries.h"
#include "bundlescout/scan/bundle_scan.h"
#include "tests/bundlescout/scan/scan_test_support.h"
#include "tests/elf/loader_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/env_changes.h"
#include "tests/support/suite_folder.h"
#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;

constexpr char kPrefix[] = "http://velmor.example/binaries/";

// One plug-in of the bundle: its name, its lv2:binary and its UI's binary.
struct Plugin {
  std::string name;
  std::string binary;
  std::string ui_binary;  // empty: no UI
};

std::string manifest(const std::vector<Plugin>& plugins) {
  std::string text =
      "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
      "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
      "@prefix doap: <http://usefulinc.com/ns/doap#> .\n";
  for (const Plugin& p : plugins) {
    text += "<" + std::string(kPrefix) + p.name + "> a lv2:Plugin ; lv2:binary <" + p.binary + "> ; doap:name \"" + p.name + "\"";
    if (!p.ui_binary.empty()) text += " ; ui:ui <" + std::string(kPrefix) + p.name + "#ui>";
    text += " .\n";
    if (!p.ui_binary.empty())
      text += "<" + std::string(kPrefix) + p.name + "#ui> a ui:X11UI ; ui:binary <" + p.ui_binary +
              "> .\n";
  }
  return text;
}

class BinaryCheck : public SuiteFolder<BinaryCheck> {
 protected:
  static void SetUpTestSuite() {
    const std::string root = folder().path().string();
    const std::string bundle = root + "/velmor-binaries.lv2";
    plugin_fixtures_build(root, "velmor-binaries.lv2");
    shared_object_build(bundle, "good_ui.so", plugin_source("lv2ui_descriptor"));
    // Only the core's other entry point, which hosts look up when lv2_descriptor is absent.
    shared_object_build(bundle, "lib_only.so", plugin_source("lv2_lib_descriptor", kUriBaseSource));
    // The descriptor is there but hidden by the build.
    shared_object_build(bundle, "hidden.so",
                        "__attribute__((visibility(\"hidden\"))) const void* lv2_descriptor(unsigned i)"
                        " { (void)i; return 0; }\nconst void* (*velmor_keep)(unsigned) = lv2_descriptor;\n");
    // A library whose constructor leaves a marker: it must never run.
    marker_ = root + "/constructor-ran";
    shared_object_build(bundle, "marker.so",
                        plugin_source("lv2_descriptor",
                                      "#include <stdio.h>\n"
                                      "__attribute__((constructor)) static void mark(void) {\n"
                                      "  FILE* f = fopen(\"" + marker_ + "\", \"w\");\n"
                                      "  if (f) fclose(f);\n}\n"));
    // Calls libm without naming it: loads in the default host, which has libm.
    shared_object_build(
        bundle, "underlinked.so",
        plugin_source("lv2_descriptor",
                      std::string("float tanhf(float);\n"
                                  "float velmor_call(float x) { return tanhf(x); }\n") +
                          kUriBaseSource),
        {"-fno-builtin"});
    // Loads, but holds neither its plug-in's URI nor a base of it.
    shared_object_build(bundle, "unnamed.so",
                        "const void* lv2_descriptor(unsigned i) { (void)i; return 0; }\n");
    // good.so for a big-endian machine, and for a machine without a name here.
    file_copy_patched(bundle + "/good.so", bundle + "/msb.so", 5, "\x02");
    file_copy_patched(bundle + "/good.so", bundle + "/unknown.so", 18, "\x34\x12");
    file_write(bundle + "/manifest.ttl",
               manifest({
                   {"good", "good.so", "good_ui.so"},
                   {"private", "private.so", ""},
                   {"direct", "direct.so", ""},
                   {"deep", "deep.so", ""},
                   {"elsewhere", "elsewhere.so", ""},
                   {"version", "version.so", ""},
                   {"hidden", "hidden.so", ""},
                   {"absent", "absent.so", "absent_ui.so"},
                   {"text", "text.so", ""},
                   {"arm", "arm.so", ""},
                   {"class32", "class32.so", ""},
                   {"msb", "msb.so", ""},
                   {"unknown", "unknown.so", ""},
                   {"marker", "marker.so", ""},
                   {"lib_only", "lib_only.so", ""},
                   {"unnamed", "unnamed.so", ""},
                   {"underlinked", "underlinked.so", ""},
               }));
    bundle_ = bundle;
  }

  static json scan(const std::optional<std::string>& check,
                   const std::optional<std::string>& library_path = std::nullopt) {
    ScopedEnv checking("BUNDLESCOUT_CHECK_BINARIES", check);
    ScopedEnv path("LD_LIBRARY_PATH", library_path);
    return report_parse(bundle_scan(bundle_, 1, "t"));
  }
  static std::string at(const std::string& name) { return bundle_ + "/" + name; }

  static std::string bundle_;
  static std::string marker_;
};

std::string BinaryCheck::bundle_;
std::string BinaryCheck::marker_;

TEST_F(BinaryCheck, EachPluginsVerdictInTheLoadersWords) {
  const json report = scan("1");
  const std::string not_found = ": cannot open shared object file: No such file or directory";
  const struct {
    const char* name;
    json path;
    bool loads;
    json problem;
    json detail;
    json missing;
    json warnings = json::array();
  } cases[] = {
      // needs libm and the C library
      {"good", at("good.so"), true, nullptr, nullptr, nullptr},
      // a private library through $ORIGIN
      {"private", at("private.so"), true, nullptr, nullptr, nullptr},
      // exports lv2_lib_descriptor alone
      {"lib_only", at("lib_only.so"), true, nullptr, nullptr, nullptr},
      // a host opens it but finds no plug-in of this URI in it
      {"unnamed", at("unnamed.so"), true, nullptr, nullptr, nullptr, {kUnnamedUriWarning}},
      // relies on the host's libm
      {"underlinked", at("underlinked.so"), true, nullptr, nullptr, nullptr,
       {at("underlinked.so") +
        ": relies on its host for tanhf (libm.so.6), which it does not name"}},
      // its own need is missing
      {"direct", at("direct.so"), false, "missing-library",
       "libvelmor-gone.so" + not_found + " (needed by " + at("direct.so") + ")",
       {{"library", "libvelmor-gone.so"}, {"version", nullptr}}},
      // a need of its private library is missing
      {"deep", at("deep.so"), false, "missing-library",
       "libvelmor-gone.so" + not_found + " (needed by " + at("lib/libvelmor-middle.so") + ")",
       {{"library", "libvelmor-gone.so"}, {"version", nullptr}}},
      // found only through LD_LIBRARY_PATH, which this scan has not
      {"elsewhere", at("elsewhere.so"), false, "missing-library",
       "libvelmor-elsewhere.so" + not_found + " (needed by " + at("elsewhere.so") + ")",
       {{"library", "libvelmor-elsewhere.so"}, {"version", nullptr}}},
      // the library lacks the version it was linked against
      {"version", at("version.so"), false, "missing-version",
       at("lib/libvelmor-versioned.so") + ": version `VELMOR_1' not found (required by " +
           at("version.so") + "). VELMOR_1 needed; the libvelmor-versioned.so found has up to VELMOR_2",
       {{"library", "libvelmor-versioned.so"}, {"version", "VELMOR_1"}}},
      // lv2_descriptor hidden by the build
      {"hidden", at("hidden.so"), false, "no-entry-point",
       at("hidden.so") + ": undefined symbol: lv2_descriptor", nullptr},
      // lv2:binary names a file that is not there
      {"absent", at("absent.so"), false, "missing", at("absent.so") + not_found, nullptr},
      // a text file named .so
      {"text", at("text.so"), false, "not-elf", at("text.so") + ": invalid ELF header", nullptr},
      // e_machine of another machine, named as people know it
      {"arm", at("arm.so"), false, "other-machine",
       at("arm.so") + ": built for 64-bit ARM (aarch64), not for this x86-64 machine", nullptr},
      // a machine without a name here keeps its number
      {"unknown", at("unknown.so"), false, "other-machine",
       at("unknown.so") +
           ": built for an unknown machine (e_machine 4660), not for this x86-64 machine",
       nullptr},
      // a 32-bit file
      {"class32", at("class32.so"), false, "other-machine",
       at("class32.so") + ": built for a 32-bit system, not for this 64-bit one", nullptr},
      // a big-endian file
      {"msb", at("msb.so"), false, "other-machine",
       at("msb.so") + ": built for a big-endian machine, not for this little-endian x86-64 one",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json plugin = plugin_with_uri(report, kPrefix + std::string(c.name));
    const json expected = {{"path", c.path},         {"loads", c.loads},
                           {"problem", c.problem},   {"detail", c.detail},
                           {"warnings", c.warnings},  {"missing", c.missing}};
    EXPECT_EQ(plugin["binary"], expected);
  }
  // With the folder on LD_LIBRARY_PATH the same plug-in loads.
  const json with_path = scan("1", folder().file("elsewhere"));
  EXPECT_EQ(plugin_with_uri(with_path, kPrefix + std::string("elsewhere"))["binary"]["loads"], true);
  // Judged in the process of a named host, the verdict says so.
  ScopedEnv host("BUNDLESCOUT_HOST", std::string("/usr/bin/true"));
  const json in_host = scan("1");
  EXPECT_EQ(plugin_with_uri(in_host, kPrefix + std::string("direct"))["binary"]["detail"],
            "libvelmor-gone.so" + not_found + " (needed by " + at("direct.so") +
                ") (in the process of /usr/bin/true)");
}

TEST_F(BinaryCheck, UisAreCheckedApartFromTheirPlugin) {
  const json report = scan("1");
  const json good = plugin_with_uri(report, kPrefix + std::string("good"));
  EXPECT_EQ(good["ui_binaries"],
            json::array({{{"uri", kPrefix + std::string("good#ui")},
                          {"path", at("good_ui.so")},
                          {"loads", true},
                          {"problem", nullptr},
                          {"detail", nullptr},
                          {"warnings", json::array()},
                          {"missing", nullptr}}}));
  // A UI whose binary is missing does not make its plug-in unloadable: here
  // the plug-in's own binary is missing as well, and each says so for itself.
  const json absent = plugin_with_uri(report, kPrefix + std::string("absent"));
  ASSERT_EQ(absent["ui_binaries"].size(), 1u);
  EXPECT_EQ(absent["ui_binaries"][0]["problem"], "missing");
  EXPECT_EQ(absent["ui_binaries"][0]["path"], at("absent_ui.so"));
  // Plug-ins without UIs have an empty list.
  EXPECT_EQ(plugin_with_uri(report, kPrefix + std::string("private"))["ui_binaries"], json::array());
}

TEST_F(BinaryCheck, WithoutTheVariableTheReportIsUnchanged) {
  ScopedEnv path("LD_LIBRARY_PATH", std::nullopt);
  std::string plain;
  {
    ScopedEnv checking("BUNDLESCOUT_CHECK_BINARIES", std::nullopt);
    plain = bundle_scan(bundle_, 1, "t");
  }
  for (const char* value : {"0", "", "yes"}) {
    ScopedEnv checking("BUNDLESCOUT_CHECK_BINARIES", std::string(value));
    EXPECT_EQ(bundle_scan(bundle_, 1, "t"), plain) << value;
  }
  EXPECT_EQ(plain.find("\"binary\""), std::string::npos);
  // With it, each object is the same up to its last member, then the check follows.
  const json checked = scan("1");
  const json unchecked = report_parse(plain);
  ASSERT_EQ(checked["Plugins"].size(), unchecked["Plugins"].size());
  for (std::size_t i = 0; i < checked["Plugins"].size(); ++i) {
    json trimmed = checked["Plugins"][i];
    trimmed.erase("binary");
    trimmed.erase("ui_binaries");
    EXPECT_EQ(trimmed, unchecked["Plugins"][i]);
  }
  std::string text;
  {
    ScopedEnv checking("BUNDLESCOUT_CHECK_BINARIES", std::string("1"));
    text = bundle_scan(bundle_, 1, "t");
  }
  EXPECT_NE(text.find("\"preset_bundles\":[],\"binary\":{\"path\":"), std::string::npos);
  // The members the check adds after "detail", in their order.
  EXPECT_NE(text.find("\"detail\":null,\"warnings\":[],\"missing\":null}"), std::string::npos);
}

TEST_F(BinaryCheck, NoCodeOfTheBundleRuns) {
  // The marker library does leave its marker when a loader runs it...
  const ProcessResult preloaded = process_run({"/bin/true"}, {{"LD_PRELOAD", at("marker.so")}});
  ASSERT_EQ(preloaded.exit_status, 0);
  ASSERT_TRUE(file_exists(marker_));
  std::filesystem::remove(marker_);
  // ...and the check judges it without running it.
  const json report = scan("1");
  EXPECT_EQ(plugin_with_uri(report, kPrefix + std::string("marker"))["binary"]["loads"], true);
  EXPECT_FALSE(file_exists(marker_));
}

}  // namespace
