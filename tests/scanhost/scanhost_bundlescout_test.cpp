// scanhost with the real bundlescout over fixture bundles: every report is
// received and verified, the specification bundles of the LV2 path give the
// plug-in classes their labels (only those that shape a report are handed
// over), warm runs repeat cold ones, hostile bundles cannot harm scanhost,
// scanners stay within their limits and die with scanhost, and a bundle is
// found whatever bytes its path holds.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scanhost/find/bundle_discovery.h"
#include "scanhost/find/spec_bundles.h"
#include "scanhost/find/spec_classes.h"
#include "tests/scanhost/sanitized_limit.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

using nlohmann::json;

namespace {

// The fixture bundles hold data only, no libraries: the runs that expect no
// problem from them leave out the check of binaries (--no-binary-check).
const std::string kBundles = TEST_SOURCE_DIR "/bundles";
const std::string kPrefixes =
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix ex: <urn:velmor:test:> .\n";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A plug-in's description whose value nests `levels` blank nodes deep.
std::string nested_plugin(int levels) {
  std::string text = kPrefixes +
                     "# Specification\n<urn:velmor:test:deep> a lv2:Plugin ;\n"
                     "  lv2:binary <deep.so> ;\n  ex:p ";
  for (int i = 0; i < levels; ++i) text += "[ ex:p ";
  text += "1";
  for (int i = 0; i < levels; ++i) text += " ]";
  return text + " .\n";
}

// A plug-in with `ports` audio input ports.
std::string many_ports_plugin(int ports) {
  std::string text = kPrefixes +
                     "<urn:velmor:test:ports> a lv2:Plugin ;\n  lv2:binary <p.so> ;\n"
                     "  lv2:port ";
  for (int i = 0; i < ports; ++i) {
    if (i > 0) text += " ,\n";
    text += "[ a lv2:InputPort , lv2:AudioPort ; lv2:index " + std::to_string(i) +
            " ; lv2:symbol \"p" + std::to_string(i) + "\" ]";
  }
  return text + " .\n";
}

ProcessResult scanhost(const std::vector<std::string>& args, EnvChanges env = {}) {
  std::vector<std::string> argv = {SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner",
                                   BUNDLESCOUT_PATH, "--no-cache", "-q"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!env.count("BUNDLESCOUT_SPECS")) env["BUNDLESCOUT_SPECS"] = "";
  return process_run(argv, env);
}

// The processes other than this one that have `path` open.
std::vector<pid_t> processes_holding(const std::string& path) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::stoi(name) == ::getpid()) continue;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(entry.path() / "fd", ec)) {
      std::error_code link_error;
      if (std::filesystem::read_symlink(fd.path(), link_error) == path) {
        found.push_back(std::stoi(name));
        break;
      }
    }
  }
  return found;
}

// Field 3 (state) and 4 (parent) of /proc/PID/stat; state 0 when gone.
std::pair<char, pid_t> process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return {0, 0};
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return {state, parent};
}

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
    // No --scanner: the bundlescout beside scanhost, not one in PATH.
    EnvChanges env = c.env;
    env["PATH"] = "/nonexistent";
    const ProcessResult r = process_run({SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--no-cache",
                                         "--no-binary-check", "-q", kBundles + "/plugins"},
                                        env);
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

TEST(ScanhostBundlescout, HostileManifestsInTheLv2PathAreNotSpecifications) {
  const TempDir hostile_folder;
  const std::string hostile = hostile_folder.path().string();
  // Nesting deep enough to exhaust a parser's stack, mentioning the word.
  hostile_folder.write("nest.lv2/manifest.ttl", nested_plugin(20000));
  // A 2 GiB manifest that holds nothing but its first line.
  const std::string sparse = hostile_folder.write("sparse.lv2/manifest.ttl", "# Specification\n");
  ASSERT_EQ(::truncate(sparse.c_str(), off_t{2} << 30), 0);

  // scanhost may not read the whole file: 1 GiB of address space is less.
  std::vector<std::string> argv = {SCANHOST_PATH,
                                   SANITIZED_NO_MEMORY_LIMIT "--scanner",
                                   BUNDLESCOUT_PATH,
                                   "--no-cache",
                                   "-q",
                                   kBundles + "/plugins",
                                   "--no-binary-check"};
  if (!kSanitized)
    argv.insert(argv.begin(), {"/bin/sh", "-c", "ulimit -v 1048576 && exec \"$@\"", "sh"});
  const ProcessResult r = process_run(
      argv, {{"LV2_PATH", kBundles + "/specs:" + hostile}, {"BUNDLESCOUT_SPECS", std::nullopt}});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const std::string parse_end = kSanitized ? "ended with status 1" : "ended by SIGSEGV";
  EXPECT_EQ(r.err, "scanhost: " + hostile + "/nest.lv2: not used as a specification bundle: " +
                       "parsing manifest.ttl " + parse_end + "\n" + "scanhost: " + hostile +
                       "/sparse.lv2: not used as a specification " +
                       "bundle: manifest.ttl is larger than 1 MiB\n");
  // The real specification bundle beside them still counts.
  const auto lines = lines_by_bundle(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines.at(kBundles + "/plugins/one.lv2").at("report").at("Plugins").at(0).at("class"),
            "Widget");
}

TEST(ScanhostBundlescout, ScansDeeplyNestedTurtle) {
  const TempDir dir;
  dir.write("deep.lv2/manifest.ttl", nested_plugin(20000));
  const ProcessResult r = scanhost({dir.file("deep.lv2")});
  const auto lines = lines_by_bundle(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out << r.err;
  const json& line = lines.at(dir.file("deep.lv2"));
  EXPECT_EQ(line.at("ending"), "report") << line.dump();
  EXPECT_EQ(line.at("report").at("Plugins").at(0).at("uri"), "urn:velmor:test:deep");
}

TEST(ScanhostBundlescout, AScannerBeyondItsMemoryLimitRunsOutOfMemory) {
  if (kSanitized) GTEST_SKIP() << "sanitized scanners cannot run under an address-space limit";
  const TempDir dir;
  dir.write("ports.lv2/manifest.ttl", many_ports_plugin(80000));
  dir.write("one.lv2/manifest.ttl", kPrefixes +
                                        "<urn:velmor:test:one> a lv2:Plugin ; "
                                        "lv2:binary <one.so> .\n");
  for (const char* mode : {"--scanner-mode=exec", "--scanner-mode=server"}) {
    SCOPED_TRACE(mode);
    const ProcessResult r =
        scanhost({mode, "--memory-limit", "64M", dir.file("ports.lv2"), dir.file("one.lv2")});
    const auto lines = lines_by_bundle(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out << r.err;
    EXPECT_EQ(lines.at(dir.file("ports.lv2")).at("ending"), "out-of-memory")
        << lines.at(dir.file("ports.lv2")).dump();
    // The limit leaves room for an ordinary bundle.
    EXPECT_EQ(lines.at(dir.file("one.lv2")).at("ending"), "report");
  }
}

TEST(ScanhostBundlescout, ScannersDieWithScanhost) {
  for (const char* mode : {"--scanner-mode=exec", "--scanner-mode=server"}) {
    SCOPED_TRACE(mode);
    const TempDir dir;
    dir.write("fifo.lv2/manifest.ttl",
              kPrefixes +
                  "<urn:velmor:test:fifo> a lv2:Plugin ;\n  lv2:binary <fifo.so> ;\n"
                  "  rdfs:seeAlso <fifo.ttl> .\n");
    const std::string fifo = dir.file("fifo.lv2/fifo.ttl");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ChildProcess host({SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", BUNDLESCOUT_PATH, mode,
                       "--no-cache", "-q", dir.file("fifo.lv2")},
                      {{"BUNDLESCOUT_SPECS", ""}});

    // The FIFO takes a writer once the scanner opens it; the scanner then
    // blocks reading it, since nothing is written.
    int writer = -1;
    for (int i = 0; i < 200 && writer < 0; ++i) {
      writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GE(writer, 0) << "the scanner never opened the FIFO";
    // A served scanner has no bundle on its command line: found by the FIFO,
    // once its open has returned.
    std::vector<pid_t> scanners;
    for (int i = 0; i < 100 && scanners.empty(); ++i) {
      scanners = processes_holding(fifo);
      if (scanners.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(scanners.size(), 1u);
    const pid_t scanner = scanners[0];
    const pid_t scanhost_pid = process_state(scanner).second;
    ASSERT_EQ(::kill(scanhost_pid, SIGKILL), 0);

    bool gone = false;
    for (int i = 0; i < 20 && !gone; ++i) {
      const char state = process_state(scanner).first;
      gone = state == 0 || state == 'Z';
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << "scanner " << scanner << " outlived scanhost by 1 s";
    if (!gone) ::kill(scanner, SIGKILL);
    ::close(writer);
    host.wait(std::chrono::seconds(5));
  }
}

TEST(ScanhostBundlescout, LilvDiagnosticsBecomeProblemsAndFailTheRun) {
  const std::string broken = kBundles + "/problems/broken.lv2";
  const std::string nameless = kBundles + "/problems/nameless.lv2";
  const std::string clean = kBundles + "/plugins/one.lv2";
  const ProcessResult r =
      process_run({SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", BUNDLESCOUT_PATH,
                   "--no-cache", "--no-binary-check", kBundles + "/problems", clean},
                  {{"BUNDLESCOUT_SPECS", ""}});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  const auto lines = lines_by_bundle(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;

  // The manifest does not parse: a report without plug-ins, and serd's and
  // lilv's error lines.
  const json& broken_line = lines.at(broken);
  EXPECT_EQ(broken_line.at("ending"), "report");
  EXPECT_EQ(broken_line.at("report").at("Plugins"), json::array());
  const json& errors = broken_line.at("problems");
  ASSERT_EQ(errors.size(), 3u) << errors.dump();
  EXPECT_EQ(errors.at(0), "error: " + broken + "/manifest.ttl:7:0: unexpected end of file");
  EXPECT_EQ(errors.at(2),
            "lilv_world_load_bundle(): error: Error reading file://" + broken + "/manifest.ttl");
  // A warning alone counts as well.
  EXPECT_EQ(lines.at(nameless).at("problems"),
            json::array({"lilv_plugin_get_name(): warning: Plugin <urn:velmor:test:nameless> "
                         "has no (mandatory) doap:name"}));
  EXPECT_EQ(lines.at(clean).at("problems"), json::array());

  EXPECT_NE(r.err.find("scanhost: problems: 3 lines from " + broken + "\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("scanhost: problems: 1 line from " + nameless + "\n"), std::string::npos)
      << r.err;
}

TEST(ScanhostBundlescout, TextFormatListsPluginsAndComplainsOnError) {
  // The specification bundles of the default LV2 path give the class label.
  const std::string amp = "/usr/lib/lv2/eg-amp.lv2";
  const std::string broken = kBundles + "/problems/broken.lv2";
  const ProcessResult r = process_run(
      {SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--format=text", "--no-cache", "-q", amp, broken},
      {{"LV2_PATH", std::nullopt}, {"BUNDLESCOUT_SPECS", std::nullopt}});
  EXPECT_EQ(r.exit_status, 1);  // the broken bundle's problems
  EXPECT_EQ(r.out,
            "http://lv2plug.in/plugins/eg-amp\tSimple Amplifier\tAmplifier Plugin\t" + amp + "\n");
  EXPECT_EQ(r.err.rfind("scanhost: " + broken + ": error: " + broken + "/manifest.ttl:7:0: ", 0),
            0u)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
}

TEST(ScanhostBundlescout, FindsTheNamedBundleWhateverItsPathHolds) {
  const char* const names[] = {
      // Bytes that a file URI would read as an escape, a fragment, a query or
      // a folder separator.
      "x#y.lv2",
      "x%41.lv2",
      "100%.lv2",
      "x?y.lv2",
      "x\\y.lv2",
      // Read as an escape this names a%2Fb.lv2's neighbour a/b.lv2, which
      // holds two other plug-ins.
      "a%2Fb.lv2",
      // Bytes that have always passed into the URI as they are.
      "sp ace.lv2",
      "q\"uote'.lv2",
      "[br]{ce}.lv2",
      "caf\xC3\xA9.lv2",
      ";&=+@!$,~.lv2",
      "tab\t.lv2",
  };
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  namespace fs = std::filesystem;
  for (const char* name : names) {
    fs::copy(kBundles + "/plugins/one.lv2", dir + "/" + name, fs::copy_options::recursive);
  }
  fs::create_directory(dir + "/a");
  fs::copy(kBundles + "/plugins/two.lv2", dir + "/a/b.lv2", fs::copy_options::recursive);

  const ProcessResult r =
      process_run({SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", BUNDLESCOUT_PATH,
                   "--no-cache", "--no-binary-check", "-q", dir},
                  {{"BUNDLESCOUT_SPECS", ""}});
  // Every copy declares one plug-in: the first in name order keeps it; each
  // other copy whose line comes after it names it and both bundles. A line
  // out before it names it only when the first copy's report had come in by
  // then: lines stream as scans end.
  EXPECT_EQ(r.exit_status, 1) << r.err;
  const auto lines = lines_by_bundle(r.out);
  ASSERT_EQ(lines.size(), std::size(names)) << r.out;
  std::string first = dir + "/" + names[0];
  for (const char* name : names) first = std::min(first, dir + "/" + name);
  std::istringstream in(r.out);
  bool after_first = false;
  for (std::string text; std::getline(in, text);) {
    const json line = json::parse(text);
    const std::string bundle = line.at("bundle");
    SCOPED_TRACE(bundle);
    if (bundle == first) {
      after_first = true;
      EXPECT_EQ(line.at("problems"), json::array());
    } else {
      const json told = json::array({"duplicate plug-in urn:velmor:test:one: in " + first +
                                     " and in " + bundle + "; a host loads the one in " + first});
      if (after_first || line.at("problems") != json::array()) {
        EXPECT_EQ(line.at("problems"), told);
      }
    }
  }
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const json& line = lines.at(dir + "/" + name);
    EXPECT_EQ(line.at("ending"), "report");
    EXPECT_EQ(line.at("stderr"), "");  // lilv found every file it looked for
    const json& report = line.at("report");
    EXPECT_EQ(report.at("Bundle"), dir + "/" + name);
    ASSERT_EQ(report.at("Plugins").size(), 1u) << report.dump();
    EXPECT_EQ(report.at("Plugins").at(0).at("uri"), "urn:velmor:test:one");
    EXPECT_EQ(report.at("Plugins").at(0).at("name"), "One");  // from the seeAlso file
  }
}

TEST(ScanhostBundlescout, AWarmRunPrintsTheColdRunsLines) {
  const TempDir cache;
  const EnvChanges env = {{"LV2_PATH", kBundles + "/specs"},
                          {"BUNDLESCOUT_SPECS", std::nullopt},
                          {"XDG_CACHE_HOME", cache.path().string()}};
  const std::vector<std::string> args = {SCANHOST_PATH,       SANITIZED_NO_MEMORY_LIMIT "--scanner",
                                         BUNDLESCOUT_PATH,    "-q",
                                         "--no-binary-check", kBundles + "/plugins"};
  const ProcessResult cold = process_run(args, env);
  const ProcessResult warm = process_run(args, env);
  EXPECT_EQ(cold.exit_status, 0) << cold.err;
  EXPECT_EQ(warm.exit_status, 0) << warm.err;
  const auto cold_lines = lines_by_bundle(cold.out), warm_lines = lines_by_bundle(warm.out);
  ASSERT_EQ(cold_lines.size(), 3u);
  ASSERT_EQ(warm_lines.size(), 3u);
  for (const auto& [bundle, line] : cold_lines) {
    EXPECT_EQ(line.at("cached"), false);
    json expected = line;
    expected["cached"] = true;
    EXPECT_EQ(warm_lines.at(bundle), expected) << bundle;
  }
}

// A line without what differs between two scans of one bundle: the request,
// the token, the run time, and the order of presets (lilv's pointer order).
json line_comparable(json line) {
  line.erase("seconds");
  line.erase("stderr");
  json& report = line.at("report");
  if (report.is_null()) return line;
  report.erase("Request");
  report.erase("Token");
  for (json& plugin : report.at("Plugins")) {
    for (const char* list : {"preset_uris", "preset_bundles"}) {
      std::sort(plugin.at(list).begin(), plugin.at(list).end());
    }
  }
  return line;
}

TEST(ScanhostBundlescout, TheChosenSpecificationBundlesGiveTheSameReports) {
  const auto folders = lv2_path_folders(nullptr, std::getenv("HOME"));
  const std::vector<std::string> every =
      spec_bundles_find(lv2_path_bundles(folders).bundles).bundles;
  const std::vector<std::string> chosen = spec_bundles_shaping_classes(every);
  // lv2-dev is installed for the tests: there is something to leave out.
  ASSERT_GT(every.size(), chosen.size());
  ASSERT_FALSE(chosen.empty());
  const std::vector<std::string> args = {SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner",
                                         BUNDLESCOUT_PATH, "--no-cache", "-q"};
  const auto scan = [&args](const std::optional<std::string>& specs) {
    const ProcessResult r = process_run(
        args, {{"LV2_PATH", std::nullopt}, {"BUNDLESCOUT_SPECS", specs}}, std::chrono::minutes(5));
    EXPECT_TRUE(r.finished);
    return lines_by_bundle(r.out);
  };
  // Every installed bundle, scanned with every specification bundle, and
  // with those scanhost chooses.
  const auto with_every = scan(spec_bundles_join(every));
  const auto with_chosen = scan(std::nullopt);
  ASSERT_EQ(with_every.size(), with_chosen.size());
  ASSERT_GT(with_every.size(), 0u);
  for (const auto& [bundle, line] : with_every) {
    ASSERT_EQ(with_chosen.count(bundle), 1u) << bundle;
    EXPECT_EQ(line_comparable(with_chosen.at(bundle)), line_comparable(line)) << bundle;
  }
}

TEST(ScanhostBundlescout, BothScannerModesGiveTheSameLinesForEveryInstalledBundle) {
  const auto scan = [](const char* mode) {
    const ProcessResult r = process_run(
        {SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "--scanner", BUNDLESCOUT_PATH, mode, "--no-cache",
         "-q"},
        {{"LV2_PATH", std::nullopt}, {"BUNDLESCOUT_SPECS", std::nullopt}}, std::chrono::minutes(5));
    EXPECT_TRUE(r.finished);
    // Nothing about a server that went: it served the whole run.
    EXPECT_EQ(r.err.find("scanner server"), std::string::npos) << r.err;
    return lines_by_bundle(r.out);
  };
  const auto exec = scan("--scanner-mode=exec");
  const auto served = scan("--scanner-mode=server");
  ASSERT_GT(exec.size(), 0u);
  ASSERT_EQ(exec.size(), served.size());
  for (const auto& [bundle, line] : exec) {
    ASSERT_EQ(served.count(bundle), 1u) << bundle;
    const json& other = served.at(bundle);
    EXPECT_EQ(line_comparable(other), line_comparable(line)) << bundle;
    // Also what the scanner wrote on standard error (lilv's lines), which
    // differs between the specification bundles above.
    EXPECT_EQ(other.at("stderr"), line.at("stderr")) << bundle;
  }
}

}  // namespace
