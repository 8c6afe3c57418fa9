// The parts of scanhost on their own: command line, report reading, ending
// classification, bundle discovery and specification bundles.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/scanhost/bundle_make.h"
#include "scanhost/bundle_discovery.h"
#include "scanhost/job_limit.h"
#include "scanhost/options.h"
#include "scanhost/problem_lines.h"
#include "scanhost/report_read.h"
#include "scanhost/scan_ending.h"
#include "scanhost/scanner_spawn.h"
#include "scanhost/spec_bundles.h"
#include "scanhost/text_listing.h"
#include "scanhost/token.h"
#include "tests/support/temp_dir.h"

namespace {

Options parse(std::vector<const char*> args) {
  args.insert(args.begin(), "scanhost");
  return options_parse(static_cast<int>(args.size()), args.data());
}

TEST(ScanhostOptions, AcceptedForms) {
  struct Case {
    std::vector<const char*> args;
    int jobs;
    double kill_after;
    std::string scanner;
    bool quiet;
    std::vector<std::string> paths;
    bool text_format = false;
  };
  const Case cases[] = {
      // Nothing given: defaults, no paths (the LV2 path is scanned).
      {{}, 0, 65, "", false, {}},
      // Separate values.
      {{"-j", "8", "--kill-after", "2.5", "--scanner", "/x/scan", "-q", "a"},
       8,
       2.5,
       "/x/scan",
       true,
       {"a"}},
      // Attached values; the last of a repeated option wins.
      {{"-j3", "--jobs=4", "--kill-after=10", "--scanner=s", "--quiet"}, 4, 10, "s", true, {}},
      // Bundled short options, the last one taking the rest as its value.
      {{"-qj4"}, 4, 65, "", true, {}},
      // A value that looks like an option is still the value.
      {{"--scanner", "-q"}, 0, 65, "-q", false, {}},
      // Unambiguous abbreviations of long names.
      {{"--jo=2", "--qui"}, 2, 65, "", true, {}},
      // Options after paths; the paths keep their order.
      {{"a", "-q", "b"}, 0, 65, "", true, {"a", "b"}},
      // After "--" everything is a path, also what looks like an option; a
      // lone "-" is a path as well.
      {{"a", "--", "-q", "--jobs"}, 0, 65, "", false, {"a", "-q", "--jobs"}},
      {{"-"}, 0, 65, "", false, {"-"}},
      // The output's form.
      {{"--format=text"}, 0, 65, "", false, {}, true},
      {{"--format", "text", "--format", "jsonl"}, 0, 65, "", false, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Options o = parse(c.args);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.jobs, c.jobs);
    EXPECT_DOUBLE_EQ(o.kill_after, c.kill_after);
    EXPECT_EQ(o.scanner, c.scanner);
    EXPECT_EQ(o.quiet, c.quiet);
    EXPECT_EQ(o.paths, c.paths);
    EXPECT_EQ(o.text_format, c.text_format);
  }
}

TEST(ScanhostOptions, MemoryLimit) {
  struct Case {
    const char* value;
    std::uint64_t bytes;  // 0 with an error: refused
    bool taken;
  };
  const Case cases[] = {
      {"1048576", 1048576, true},
      {"64K", 64 << 10, true},
      {"300M", std::uint64_t{300} << 20, true},
      {"2G", std::uint64_t{2} << 30, true},
      {"1024G", std::uint64_t{1} << 40, true},
      // No limit.
      {"0", 0, true},
      // Other units, signs, fractions, a unit alone, beyond 1 TiB.
      {"64k", 0, false},
      {"64MB", 0, false},
      {"-1", 0, false},
      {"1.5G", 0, false},
      {"M", 0, false},
      {"", 0, false},
      {"1025G", 0, false},
      {"99999999999999999999", 0, false},
  };
  for (const auto& c : cases) {
    const Options o = parse({"--memory-limit", c.value});
    EXPECT_EQ(o.error.empty(), c.taken) << c.value;
    if (c.taken) {
      EXPECT_EQ(o.memory_limit, c.bytes) << c.value;
    } else {
      EXPECT_EQ(o.error, std::string("invalid memory limit '") + c.value +
                             "' (allowed: bytes, or K, M or G, up to 1024G; 0 for none)");
    }
  }
  EXPECT_EQ(parse({}).memory_limit, default_memory_limit());
}

TEST(ScanhostOptions, UsageErrors) {
  struct Case {
    std::vector<const char*> args;
    const char* error;
  };
  const Case cases[] = {
      // Unknown options, with or without a value, alone or bundled.
      {{"-x"}, "unrecognized option '-x'"},
      {{"-qx"}, "unrecognized option '-x'"},
      {{"--kill-after=3", "-xq"}, "unrecognized option '-x'"},
      {{"--frobnicate"}, "unrecognized option '--frobnicate'"},
      {{"--frobnicate=3"}, "unrecognized option '--frobnicate'"},
      // A value missing at the end, or given to an option that takes none.
      {{"-j"}, "option '-j' needs a value"},
      {{"-qj"}, "option '-j' needs a value"},
      {{"--jobs"}, "option '--jobs' needs a value"},
      {{"--quiet=yes"}, "option '--quiet' takes no value"},
      {{"--qu=yes"}, "option '--quiet' takes no value"},
      {{"--scanner="}, "option '--scanner' needs a program"},
      {{"--format=json"}, "invalid format 'json' (allowed: jsonl, text)"},
      // Values out of range or not numbers name the range.
      {{"-j", "0"}, "invalid number of jobs '0' (allowed: 1 to 1024)"},
      {{"-j", "-3"}, "invalid number of jobs '-3' (allowed: 1 to 1024)"},
      {{"--jobs=4x"}, "invalid number of jobs '4x' (allowed: 1 to 1024)"},
      {{"-j", "1025"}, "invalid number of jobs '1025' (allowed: 1 to 1024)"},
      {{"-j", "99999999999999999999"},
       "invalid number of jobs '99999999999999999999' (allowed: 1 to 1024)"},
      {{"--kill-after", "0"}, "invalid number of seconds '0' (allowed: more than 0 up to 604800)"},
      {{"--kill-after", "1e3"},
       "invalid number of seconds '1e3' (allowed: more than 0 up to 604800)"},
      {{"--kill-after", "inf"},
       "invalid number of seconds 'inf' (allowed: more than 0 up to 604800)"},
      {{"--kill-after", "604800.5"},
       "invalid number of seconds '604800.5' (allowed: more than 0 up to 604800)"},
      // The first error is the one shown.
      {{"-j", "0", "--frobnicate"}, "invalid number of jobs '0' (allowed: 1 to 1024)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(parse(c.args).error, c.error);
  }
}

// Whether a heading line of the manual's OPTIONS section names the long
// option, e.g. ".BI \-\-kill\-after " SECONDS"" for kill-after.
bool manual_lists_option(const std::string& manual, const std::string& name) {
  std::string roff = "\\-\\-";
  for (char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
  const auto start = manual.find("\n.SH OPTIONS\n");
  std::istringstream section(manual.substr(start, manual.find("\n.SH ", start + 1) - start));
  std::string line;
  while (std::getline(section, line)) {
    if (line.rfind(".B", 0) != 0) continue;
    for (auto at = line.find(roff); at != std::string::npos; at = line.find(roff, at + 1)) {
      const auto after = at + roff.size();
      if (after == line.size() || line[after] == ' ' || line[after] == '"') return true;
    }
  }
  return false;
}

TEST(ScanhostOptions, ManualPageListsEveryOption) {
  const std::string manual = file_read(TEST_SOURCE_DIR "/../../man/scanhost.1");
  ASSERT_TRUE(manual_lists_option(manual, "jobs"));
  EXPECT_FALSE(manual_lists_option(manual, "job"));
  for (const std::string& name : option_long_names()) {
    EXPECT_TRUE(manual_lists_option(manual, name)) << name;
  }
}

TEST(ScanhostToken, FreshHexTokensComparedWhole) {
  const std::string a = token_generate(), b = token_generate();
  EXPECT_THAT(a, ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_NE(a, b);
  EXPECT_TRUE(token_equal(a, a));
  EXPECT_FALSE(token_equal(a, b));
  EXPECT_FALSE(token_equal(a, a.substr(0, 31)));  // a prefix is not enough
  EXPECT_FALSE(token_equal(a, a + "0"));
  EXPECT_FALSE(token_equal(a, ""));
}

TEST(ScanhostReportRead, ShapesThatAreTakenOrRefused) {
  struct Case {
    std::string payload;
    bool taken;
    std::int64_t request;
  };
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  const Case cases[] = {
      {R"({"Bundle":"/b","Request":7,"Token":"t","Plugins":[]})", true, 7},
      {R"({"Request":-1,"Token":""})", true, -1},
      // Not a report: no object, a missing or mistyped member, broken JSON.
      {R"([1,2])", false, 0},
      {R"({"Token":"t"})", false, 0},
      {R"({"Request":7})", false, 0},
      {R"({"Request":"7","Token":"t"})", false, 0},
      {R"({"Request":7.5,"Token":"t"})", false, 0},
      {R"({"Request":7,"Token":7})", false, 0},
      {R"({"Request":7,"Token":"t")", false, 0},
      {"", false, 0},
      // Nesting far deeper than any report.
      {R"({"Request":7,"Token":"t","Plugins":)" + deep + "}", false, 0},
  };
  for (const auto& c : cases) {
    const auto claim = report_read(c.payload);
    EXPECT_EQ(claim.has_value(), c.taken) << c.payload;
    if (claim) {
      EXPECT_EQ(claim->request, c.request);
    }
  }
  const auto claim = report_read(R"({"Request":1,"Token":"t","Error":"x","Plugins":[]})");
  ASSERT_TRUE(claim);
  EXPECT_TRUE(report_is_error(claim->report));
  // The report keeps the scanner's key order.
  EXPECT_EQ(claim->report.dump(), R"({"Request":1,"Token":"t","Error":"x","Plugins":[]})");
}

TEST(ScanhostEnding, Classification) {
  const int exit0 = 0, exit1 = 1 << 8, exit3 = 3 << 8, segv = SIGSEGV, killed = SIGKILL;
  struct Case {
    bool spawned, was_killed, was_interrupted;
    int status;
    bool has_report, is_error;
    const char* err;
    Ending ending;
  };
  const Case cases[] = {
      {true, false, false, exit0, true, false, "", Ending::report},
      {true, false, false, exit0, true, true, "", Ending::error_report},
      // A report counts even when the scanner failed afterwards.
      {true, false, false, exit1, true, false, "[bundlescout] socket error\n", Ending::report},
      {true, false, false, exit1, false, false, "lilv: warning\n[bundlescout] timeout\n",
       Ending::timeout},
      {true, false, false, exit1, false, false, "[bundlescout] socket error\n",
       Ending::socket_error},
      // The scanner's lines count only as whole lines and only with status 1.
      {true, false, false, exit1, false, false, "x[bundlescout] timeout\n", Ending::no_report},
      {true, false, false, exit3, false, false, "[bundlescout] timeout\n", Ending::no_report},
      {true, false, false, exit0, false, false, "", Ending::no_report},
      {true, false, false, segv, false, false, "", Ending::crash},
      {true, true, false, killed, false, false, "", Ending::killed},
      // Killed because scanhost was interrupted; a report still counts.
      {true, false, true, killed, false, false, "", Ending::interrupted},
      {true, false, true, killed, true, false, "", Ending::report},
      {false, false, false, 0, false, false, "", Ending::spawn_failed},
  };
  for (const auto& c : cases) {
    ScanOutcome o;
    o.spawned = c.spawned;
    o.killed = c.was_killed;
    o.interrupted = c.was_interrupted;
    o.wait_status = c.status;
    o.has_report = c.has_report;
    o.report_is_error = c.is_error;
    o.stderr_text = c.err;
    EXPECT_EQ(ending_name(ending_classify(o)), std::string(ending_name(c.ending))) << c.err;
  }
  EXPECT_EQ(signal_name(SIGSEGV), "SIGSEGV");
  EXPECT_EQ(signal_name(SIGKILL), "SIGKILL");
}

TEST(ScanhostEnding, OutOfMemory) {
  const int exit1 = 1 << 8, segv = SIGSEGV, abort_signal = SIGABRT, term = SIGTERM;
  const std::uint64_t mib = 1 << 20;
  const char* terminate_line =
      "terminate called after throwing an instance of 'std::bad_alloc'\n  what():  "
      "std::bad_alloc\n";
  struct Case {
    int status;
    const char* err;
    std::uint64_t limit, peak;
    Ending ending;
  };
  const Case cases[] = {
      // The scan's own boundary caught the failed allocation, but the report
      // could not be sent.
      {exit1, "Exception: std::bad_alloc\n[bundlescout] socket error\n", 0, 0,
       Ending::out_of_memory},
      // Outside it, the runtime aborts with its message.
      {abort_signal, terminate_line, 256 * mib, 10 * mib, Ending::out_of_memory},
      // Another exception's abort is a crash.
      {abort_signal, "terminate called after throwing an instance of 'std::runtime_error'\n",
       256 * mib, 10 * mib, Ending::crash},
      // C code crashes on the null pointer: out of memory only when most of
      // the limit was in use.
      {segv, "", 256 * mib, 250 * mib, Ending::out_of_memory},
      {segv, "", 256 * mib, 100 * mib, Ending::crash},
      {segv, "", 0, 250 * mib, Ending::crash},
      // A signal that no failed allocation sends.
      {term, "", 256 * mib, 250 * mib, Ending::crash},
  };
  for (const auto& c : cases) {
    ScanOutcome o;
    o.wait_status = c.status;
    o.stderr_text = c.err;
    o.memory_limit = c.limit;
    o.peak_resident = c.peak;
    EXPECT_EQ(ending_name(ending_classify(o)), std::string(ending_name(c.ending)))
        << c.err << " peak " << c.peak;
  }
}

TEST(ScanhostJobLimit, ScannersAtOnce) {
  // Eight working scanners per processor, at least one processor.
  EXPECT_EQ(jobs_cap(2), 16);
  EXPECT_EQ(jobs_cap(0), 8);
  // Two descriptors per living scanner, from half of the limit.
  EXPECT_EQ(scanners_alive_cap(1024), 256);
  EXPECT_EQ(scanners_alive_cap(64), 16);
  EXPECT_EQ(scanners_alive_cap(3), 1);
  EXPECT_EQ(scanners_alive_cap(RLIM_INFINITY), 1 << 20);
}

TEST(ScanhostProblemLines, KeepsLilvDiagnosticsOnly) {
  struct Case {
    std::vector<std::string> chunks;  // standard error as it arrives
    std::vector<std::string> lines;
  };
  const std::string long_line = "error: " + std::string(2000, 'x');
  const Case cases[] = {
      // serd's bare lines and lilv's after the reporting function.
      {{"error: /b/manifest.ttl:7:0: unexpected end of file\n"
        "lilv_world_load_file(): error: Error loading file\n"
        "lilv_plugin_get_name(): warning: Plugin <urn:p> has no (mandatory) doap:name\n"
        "warning: odd\n"},
       {"error: /b/manifest.ttl:7:0: unexpected end of file",
        "lilv_world_load_file(): error: Error loading file",
        "lilv_plugin_get_name(): warning: Plugin <urn:p> has no (mandatory) doap:name",
        "warning: odd"}},
      // The scanner's own lines, and the words elsewhere in a line.
      {{"[bundlescout] timeout\nInvalid bundle path: /a/error: b\nException: warning: c\n"
        "x error: y\nf g(): error: h\n9f(): error: i\nf(): note: j\nerror:k\n"},
       {}},
      // Lines split anywhere between reads; a last line without a line feed.
      {{"lilv_world_lo", "ad_file(): err", "or: a\nwarn", "ing: b"},
       {"lilv_world_load_file(): error: a", "warning: b"}},
      // A line far too long is cut.
      {{long_line + "\n"}, {long_line.substr(0, ProblemLines::kMaxLineBytes)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.chunks));
    ProblemLines problems;
    for (const auto& chunk : c.chunks) problems.take(chunk.data(), chunk.size());
    problems.finish();
    EXPECT_EQ(problems.lines(), c.lines);
  }
  // A flood keeps the first lines only.
  ProblemLines flood;
  for (int i = 0; i < 1000; ++i) {
    const std::string line = "error: " + std::to_string(i) + "\n";
    flood.take(line.data(), line.size());
  }
  ASSERT_EQ(flood.lines().size(), ProblemLines::kMaxLines);
  EXPECT_EQ(flood.lines().back(), "error: 99");
}

TEST(ScanhostScanner, LocatesAScannerThatCanBeRun) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  // bin/ holds scanhost and bundlescout side by side; path/ and other/ are
  // PATH folders.
  for (const char* folder : {"/bin", "/path", "/other", "/folder"}) {
    ::mkdir((dir + folder).c_str(), 0755);
  }
  file_write(dir + "/bin/bundlescout", "", true);
  file_write(dir + "/path/bundlescout", "", true);
  file_write(dir + "/path/mine", "", true);
  file_write(dir + "/other/plain", "", false);
  file_write(dir + "/other/mine", "", true);
  ::mkdir((dir + "/folder/mine").c_str(), 0755);
  const std::string self = dir + "/bin/scanhost";
  const std::string path = dir + "/path:" + dir + "/other";
  struct Case {
    std::string choice, self_exe, path_env;
    ScannerLocation expected;
  };
  const Case cases[] = {
      // The default: beside scanhost first, then in PATH.
      {"", self, path, {dir + "/bin/bundlescout", ""}},
      {"", "/nowhere/scanhost", path, {dir + "/path/bundlescout", ""}},
      {"", "/nowhere/scanhost", "/nowhere", {"", "scanner not found: bundlescout"}},
      // A name is searched in PATH only; a path is taken as it is.
      {"mine", self, path, {dir + "/path/mine", ""}},
      {"mine", self, dir + "/folder:" + dir + "/other", {dir + "/other/mine", ""}},
      {dir + "/other/mine", self, "", {dir + "/other/mine", ""}},
      // There, but it cannot be run.
      {dir + "/other/plain",
       self,
       "",
       {"", "scanner cannot be run: " + dir + "/other/plain: Permission denied"}},
      {dir + "/folder/mine",
       self,
       "",
       {"", "scanner cannot be run: " + dir + "/folder/mine: Is a directory"}},
      {"plain",
       self,
       path,
       {"", "scanner cannot be run: " + dir + "/other/plain: Permission denied"}},
      {dir + "/nothing", self, "", {"", "scanner not found: " + dir + "/nothing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice + " | " + c.self_exe + " | " + c.path_env);
    const ScannerLocation found = scanner_locate(c.choice, c.self_exe, c.path_env.c_str());
    EXPECT_EQ(found.path, c.expected.path);
    EXPECT_EQ(found.error, c.expected.error);
  }
}

TEST(ScanhostTextListing, RowsOnOutputComplaintsOnError) {
  using Json = nlohmann::ordered_json;
  struct Case {
    const char* why;
    Ending ending;
    Json report;
    std::optional<int> signal;
    std::vector<std::string> problems;
    std::string rows;
    std::string complaints;
  };
  const Case cases[] = {
      {"a clean report",
       Ending::report,
       Json::parse(R"({"Plugins":[{"uri":"urn:a","name":"A","class":"Delay Plugin"},
                                   {"uri":"urn:b","name":"B","class":"Plugin"}]})"),
       std::nullopt,
       {},
       "urn:a\tA\tDelay Plugin\t/l/x.lv2\nurn:b\tB\tPlugin\t/l/x.lv2\n",
       ""},
      // A field that would break the row is flattened; one that is missing
      // or not text stays empty; what is not a plug-in object is skipped.
      {"odd fields",
       Ending::report,
       Json::parse(R"({"Plugins":[{"uri":"urn:a","name":"two\twords\nand\rmore","class":7}, 3]})"),
       std::nullopt,
       {},
       "urn:a\ttwo words and more\t\t/l/x.lv2\n",
       ""},
      {"problems",
       Ending::report,
       Json::parse(R"({"Plugins":[]})"),
       std::nullopt,
       {"error: a", "lilv_f(): warning: b"},
       "",
       "scanhost: /l/x.lv2: error: a\nscanhost: /l/x.lv2: lilv_f(): warning: b\n"},
      {"error form",
       Ending::error_report,
       Json::parse(R"({"Error":"Bundle not found","Plugins":[]})"),
       std::nullopt,
       {},
       "",
       "scanhost: /l/x.lv2: error-report: Bundle not found\n"},
      {"no report",
       Ending::crash,
       nullptr,
       SIGSEGV,
       {},
       "",
       "scanhost: /l/x.lv2: crash (SIGSEGV)\n"},
      {"no report, no signal",
       Ending::timeout,
       nullptr,
       std::nullopt,
       {},
       "",
       "scanhost: /l/x.lv2: timeout\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScanLine line;
    line.bundle = "/l/x.lv2";
    line.ending = c.ending;
    line.report = c.report;
    line.signal = c.signal;
    line.problems = c.problems;
    EXPECT_EQ(listing_rows(line), c.rows);
    EXPECT_EQ(listing_complaints(line), c.complaints);
  }
}

TEST(ScanhostDiscovery, Lv2PathFolders) {
  using V = std::vector<std::string>;
  EXPECT_EQ(
      lv2_path_folders(nullptr, "/home/u"),
      (V{"/home/u/.lv2", "/usr/local/lib/lv2", "/usr/lib/lv2", "/usr/lib/x86_64-linux-gnu/lv2"}));
  // An empty LV2_PATH counts as unset; empty entries are skipped; "~/" is HOME.
  EXPECT_EQ(lv2_path_folders("", "/h").size(), 4u);
  EXPECT_EQ(lv2_path_folders("~/x::/a:", "/h"), (V{"/h/x", "/a"}));
  EXPECT_EQ(lv2_path_folders("~/x:/a", nullptr), (V{"/a"}));
}

TEST(ScanhostDiscovery, LargestBundlesFirst) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  for (const auto& [name, bytes] :
       std::vector<std::pair<std::string, size_t>>{{"a.lv2", 10}, {"b.lv2", 5000}, {"c.lv2", 10}}) {
    bundle_make(dir + "/" + name);
    std::ofstream(dir + "/" + name + "/data.ttl") << std::string(bytes, '#');
  }
  EXPECT_EQ(bundles_largest_first({dir + "/a.lv2", dir + "/b.lv2", dir + "/c.lv2"}),
            (std::vector<std::string>{dir + "/b.lv2", dir + "/a.lv2", dir + "/c.lv2"}));
}

TEST(ScanhostSpecBundles, ManifestsThatDeclareASpecification) {
  const char* prefixes =
      "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
      "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
  struct Case {
    std::string manifest;
    bool is_spec;
  };
  const Case cases[] = {
      {std::string(prefixes) + "<http://x/ns/a> a lv2:Specification ; rdfs:seeAlso <a.ttl> .",
       true},
      // The full URI and another prefix name mean the same.
      {"@prefix l: <http://lv2plug.in/ns/lv2core#> .\n<http://x/ns/a> a l:Specification .", true},
      {"<http://x/ns/a> a <http://lv2plug.in/ns/lv2core#Specification> .", true},
      // A plug-in bundle, also one that mentions a specification.
      {std::string(prefixes) + "<urn:p> a lv2:Plugin ; rdfs:seeAlso <p.ttl> .", false},
      {std::string(prefixes) + "<urn:s> a lv2:Specification .\n<urn:p> a lv2:Plugin .", false},
      // The word alone, and broken Turtle.
      {std::string(prefixes) + "<urn:s> rdfs:comment \"Specification\" .", false},
      {"<urn:s> a lv2:Specification", false},
  };
  for (const auto& c : cases) {
    std::string uri;
    EXPECT_EQ(manifest_is_specification(c.manifest, uri), c.is_spec) << c.manifest;
  }
}

TEST(ScanhostSpecBundles, FirstBundleOfASpecificationWins) {
  const TempDir one_folder, two_folder;
  const std::string one = one_folder.path().string(), two = two_folder.path().string();
  const std::string spec = "<http://x/ns/a> a <http://lv2plug.in/ns/lv2core#Specification> .\n";
  for (const auto& bundle : {one + "/a.lv2", two + "/a-copy.lv2", two + "/b.lv2"}) {
    ::mkdir(bundle.c_str(), 0755);
  }
  std::ofstream(one + "/a.lv2/manifest.ttl") << spec;
  std::ofstream(two + "/a-copy.lv2/manifest.ttl") << spec;
  std::ofstream(two + "/b.lv2/manifest.ttl")
      << "<http://x/ns/b> a <http://lv2plug.in/ns/lv2core#Specification> .\n";
  const SpecSearch found = spec_bundles_find({one, two, "/nonexistent"});
  EXPECT_EQ(found.bundles, (std::vector<std::string>{one + "/a.lv2", two + "/b.lv2"}));
  EXPECT_EQ(found.errors, std::vector<std::string>{});
  EXPECT_EQ(spec_bundles_join(found.bundles), one + "/a.lv2:" + two + "/b.lv2");
}

}  // namespace

namespace {

TEST(ScanhostDiscovery, RelativePathsBecomeAbsolute) {
  const TempDir dir_folder;
  const std::string dir = dir_folder.path().string();
  bundle_make(dir + "/a.lv2");
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  const BundleSearch found = bundles_find({"a.lv2", ".", "./a.lv2", "b.lv2"}, true);
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_EQ(found.bundles, (std::vector<std::string>{dir + "/a.lv2"}));
  // Errors name the path as the user gave it.
  EXPECT_EQ(found.errors, (std::vector<std::string>{"scanhost: b.lv2: does not exist"}));
}

}  // namespace
