// scanhost names the plug-ins whose libraries would not load, through the
// real scanner on a bundle whose libraries the compiler builds at test time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/elf/loader_fixtures.h"
#include "tests/scanhost/sanitized_limit.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;

class BinaryCheckRun : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle_ = dir_.file("velmor-check.lv2");
    elsewhere_ = dir_.file("elsewhere");
    std::filesystem::create_directories(bundle_);
    std::filesystem::create_directories(elsewhere_);
    shared_object_build(elsewhere_, "libvelmor-elsewhere.so", "int velmor_value(void) { return 1; }\n");
    shared_object_build(bundle_, "needs.so",
                        plugin_source("lv2_descriptor",
                                      "int velmor_value(void);\nint velmor_use(void) { return velmor_value(); }\n"),
                        {"-L../elsewhere", "-lvelmor-elsewhere"});
    // A library that names its plug-in, as a host finds it there.
    shared_object_build(bundle_, "good.so",
                        plugin_source("lv2_descriptor",
                                      "const char velmor_uri[] = \"urn:velmor:good\";\n"));
    file_write(bundle_ + "/manifest.ttl",
               "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
               "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
               "<urn:velmor:needs> a lv2:Plugin ; doap:name \"Needs\" ; lv2:binary <needs.so> .\n"
               "<urn:velmor:good> a lv2:Plugin ; doap:name \"Good\" ; lv2:binary <good.so> .\n");
    problem_ = "plug-in urn:velmor:needs cannot load: libvelmor-elsewhere.so: cannot open shared "
               "object file: No such file or directory (needed by " + bundle_ + "/needs.so)";
  }

  // Scans the one bundle with the given options. Without a library_path the child gets no
  // LD_LIBRARY_PATH, whatever the test's own environment holds; the calls that leave cache_home
  // empty pass --no-cache.
  ProcessResult run(std::vector<std::string> options, std::optional<std::string> library_path,
                    const std::string& cache_home = "") {
    // No comma stands between the macro and "--scanner", so the macro must expand to nothing or to
    // arguments that bring their own trailing comma; a bare literal would be glued to the option.
    std::vector<std::string> argv = {SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", BUNDLESCOUT_PATH};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(bundle_);
    return process_run(argv, {{"BUNDLESCOUT_SPECS", ""},
                              {"LD_LIBRARY_PATH", library_path},
                              {"XDG_CACHE_HOME", cache_home.empty() ? std::nullopt
                                                                    : std::optional(cache_home)}});
  }

  // One bundle is scanned, so the first line is its line. Output that is not JSON makes parse
  // throw, which fails the test.
  static json line_of(const ProcessResult& r) {
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    return json::parse(line);
  }

  TempDir dir_;
  std::string bundle_;
  std::string elsewhere_;
  std::string problem_;
};

TEST_F(BinaryCheckRun, AnUnloadablePluginIsAProblemOfItsLine) {
  const ProcessResult r = run({"--no-cache"}, std::nullopt);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  const json line = line_of(r);
  EXPECT_EQ(line["problems"], json::array({problem_}));
  // What is missing, from the real scanner's "missing" member, names the
  // plug-in once; a library without a version has no package name to guess.
  EXPECT_NE(r.err.find("scanhost: problems: 1 line from " + bundle_ +
                       "\nscanhost:   1 plug-in that cannot load: below\n"
                       "scanhost: 1 plug-in cannot load\n"
                       "scanhost: libvelmor-elsewhere.so is missing: needed by 1 plug-in "
                       "(urn:velmor:needs)\nscanhost: slowest: "),
            std::string::npos)
      << r.err;
  // Text format: its row says it, and standard error does not repeat it.
  const ProcessResult text = run({"--no-cache", "--format=text"}, std::nullopt);
  EXPECT_EQ(text.exit_status, 1);
  EXPECT_EQ(text.err.find(problem_), std::string::npos) << text.err;
  // On standard output its row is marked, in a fifth field; the good one's
  // row keeps four.
  const std::string detail = problem_.substr(problem_.find("cannot load: "));
  EXPECT_NE(text.out.find("urn:velmor:needs\tNeeds\tPlugin\t" + bundle_ + "\t" + detail + "\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("urn:velmor:good\tGood\tPlugin\t" + bundle_ + "\n"), std::string::npos)
      << text.out;
}

TEST_F(BinaryCheckRun, TheLibraryPathOrTheOptionClearsIt) {
  const ProcessResult found = run({"--no-cache"}, elsewhere_);
  EXPECT_EQ(found.exit_status, 0) << found.err;
  EXPECT_EQ(line_of(found)["problems"], json::array());
  const ProcessResult off = run({"--no-cache", "--no-binary-check"}, std::nullopt);
  EXPECT_EQ(off.exit_status, 0) << off.err;
  const json off_line = line_of(off);
  for (const json& plugin : off_line["report"]["Plugins"]) EXPECT_FALSE(plugin.contains("binary"));
}

TEST_F(BinaryCheckRun, TheCacheServesNoVerdictOfAnotherLibraryPathOrSetting) {
  const std::string cache = dir_.file("cache");
  const struct {
    const char* what;
    std::vector<std::string> options;
    std::optional<std::string> library_path;
    bool cached;
    int exit_status;
  } runs[] = {
      {"cold, found through LD_LIBRARY_PATH", {}, elsewhere_, false, 0},
      {"warm, same", {}, elsewhere_, true, 0},
      {"LD_LIBRARY_PATH gone: scanned again", {}, std::nullopt, false, 1},
      {"check off: scanned again", {"--no-binary-check"}, std::nullopt, false, 0},
      // Each setting keeps its own entries: nothing judged under another is served.
      {"check on again: its own entry", {}, std::nullopt, true, 1},
      {"LD_LIBRARY_PATH back: its own entry", {}, elsewhere_, true, 0},
  };
  for (const auto& c : runs) {
    SCOPED_TRACE(c.what);
    // Files changed within the last second are not trusted by the cache.
    sleep(1);
    const ProcessResult r = run(c.options, c.library_path, cache);
    EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
    EXPECT_EQ(line_of(r)["cached"], c.cached);
  }
}

// Whom to tell: Debian's swh-lv2 calls fftw without naming its library, a
// fault of the package, told with its name and version from dpkg's own
// records; a bundle that no package lists says it was installed by hand.
TEST(BinaryCheckRunOwners, APackagesFaultGoesToItsMaintainersAndAHandMadeBundleSaysSo) {
  std::string version;
  {
    const ProcessResult query =
        process_run({"dpkg-query", "-W", "-f", "${Version}", "swh-lv2"}, {});
    ASSERT_EQ(query.exit_status, 0) << "swh-lv2 is installed by the test packages";
    version = query.out;
  }
  const TempDir dir;
  const std::string hand = dir.file("hand.lv2");
  std::filesystem::create_directories(hand);
  shared_object_build(hand, "hand.so",
                      plugin_source("lv2_descriptor",
                                    "int velmor_absent(void);\n"
                                    "int velmor_use(void) { return velmor_absent(); }\n"));
  file_write(hand + "/manifest.ttl",
             "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
             "<urn:velmor:hand> a lv2:Plugin ; lv2:binary <hand.so> .\n");
  const std::string mbeq = "/usr/lib/lv2/mbeq-swh.lv2";
  const ProcessResult r =
      process_run({SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", BUNDLESCOUT_PATH,
                   "--no-cache", "--summary-json", dir.file("s.json"), mbeq, hand},
                  {{"BUNDLESCOUT_SPECS", ""}});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("scanhost: 2 plug-ins cannot load\n"
                       "scanhost: swh-lv2 " +
                       version +
                       ": 1 plug-in cannot load: a fault of the package; report it to its "
                       "maintainers (Debian's bug tracker for swh-lv2)\n"
                       "scanhost:   http://plugin.org.uk/swh-plugins/mbeq: " +
                       mbeq +
                       "/plugin-linux.so: undefined symbol: fftwf_execute (libfftw3f.so.3 on "
                       "this system defines it, but the plug-in does not name that library: it "
                       "loads only in a host that has loaded it)\n"
                       "scanhost: " +
                       hand +
                       ", installed by hand: 1 plug-in cannot load\n"
                       "scanhost:   urn:velmor:hand: " +
                       hand + "/hand.so: undefined symbol: velmor_absent\n"),
            std::string::npos)
      << r.err;
  const json document = json::parse(file_read(dir.file("s.json")));
  EXPECT_EQ(
      document.at("owner_groups"),
      json::parse(
          R"json([
              {"package": "swh-lv2", "version": ")json" +
          version + R"json(", "bundle": null,
               "installed_by_hand": false, "package_fault": true, "plugins": ["http://plugin.org.uk/swh-plugins/mbeq"],
               "uis": [], "advice": "swh-lv2 )json" +
          version +
          R"json(: 1 plug-in cannot load: a fault of the package; report it to its maintainers (Debian's bug tracker for swh-lv2)"},
              {"package": null, "version": null, "bundle": ")json" +
          hand + R"json(",
               "installed_by_hand": true, "package_fault": false, "plugins": ["urn:velmor:hand"], "uis": [],
               "advice": ")json" +
          hand + R"json(, installed by hand: 1 plug-in cannot load"}])json"));
}

// A host profile that refuses the good plug-in's one required feature.
std::string refusing_profile(const std::string& words) {
  json profile = json::parse(file_read(std::string(HOST_PROFILES_DIR) + "/jalv.json"));
  profile["words"]["feature"] = words;
  return profile.dump();
}

TEST_F(BinaryCheckRun, AHostProfilesRefusalsAreProblemsAndTheCacheKeepsProfilesApart) {
  file_write(bundle_ + "/manifest.ttl",
             file_read(bundle_ + "/manifest.ttl") +
                 "<urn:velmor:good> lv2:requiredFeature <urn:velmor:feature> .\n");
  const std::string profile = dir_.file("host.json");
  const std::string cache = dir_.file("cache");
  const struct {
    const char* what;
    std::string words;
    bool cached;
  } runs[] = {
      {"cold", "Feature {uri} is not supported", false},
      {"warm", "Feature {uri} is not supported", true},
      {"the profile edited: judged again", "No {uri} here", false},
  };
  for (const auto& c : runs) {
    SCOPED_TRACE(c.what);
    // The profile is written only when it changes; files changed within the
    // last second are not trusted by the cache.
    if (!std::filesystem::exists(profile) || file_read(profile) != refusing_profile(c.words)) {
      file_write(profile, refusing_profile(c.words));
      sleep(1);
    }
    const ProcessResult r = run({"--host-profile", profile}, elsewhere_, cache);
    EXPECT_EQ(r.exit_status, 1) << r.err;
    const json line = line_of(r);
    EXPECT_EQ(line["cached"], c.cached);
    const std::string words = c.words.substr(0, c.words.find("{uri}")) + "urn:velmor:feature" +
                              c.words.substr(c.words.find("{uri}") + 5);
    EXPECT_EQ(line["problems"],
              json::array({"plug-in urn:velmor:good will not instantiate in jalv 1.6.6: " + words}));
  }
}

TEST_F(BinaryCheckRun, AFileThatIsNoHostProfileStopsTheRunBeforeAnyScan) {
  const std::string profile = dir_.file("host.json");
  file_write(profile, "{\"name\": \"x\"}");
  const ProcessResult r = run({"--no-cache", "--host-profile", profile}, std::nullopt);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "scanhost: host profile " + profile + ": version is missing\n");
}

}  // namespace
