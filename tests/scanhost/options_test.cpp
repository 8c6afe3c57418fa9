// scanhost's command line: the forms of the options, their values and usage
// errors, the cache choices, and the manual listing every option; and how
// many scanners scanhost runs at once.
#include <sys/resource.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scanhost/options.h"
#include "tests/support/temp_dir.h"

namespace {

Options parse(std::vector<const char*> args) {
  args.insert(args.begin(), "scanhost");
  return options_parse(static_cast<int>(args.size()), args.data());
}

TEST(Options, AcceptedForms) {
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

TEST(Options, MemoryLimit) {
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
  EXPECT_EQ(parse({}).memory_limit, memory_limit_default());
}

TEST(Options, ScannerMode) {
  // Serving unless told otherwise; the last choice wins.
  EXPECT_TRUE(parse({}).scanner_server);
  EXPECT_FALSE(parse({"--scanner-mode=exec"}).scanner_server);
  EXPECT_TRUE(parse({"--scanner-mode", "exec", "--scanner-mode=server"}).scanner_server);
}

TEST(Options, UsageErrors) {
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
      {{"--host="}, "option '--host' needs a program"},
      {{"--host-profile="}, "option '--host-profile' needs a file"},
      {{"--summary-json="}, "option '--summary-json' needs a file"},
      {{"--summary-html="}, "option '--summary-html' needs a file"},
      {{"--format=json"}, "invalid format 'json' (allowed: jsonl, text)"},
      {{"--scanner-mode=fork"}, "invalid scanner mode 'fork' (allowed: server, exec)"},
      // Ambiguous between --scanner and --scanner-mode.
      {{"--scan=x"}, "option '--scan' is ambiguous (--scanner, --scanner-mode)"},
      {{"--hos=x"}, "option '--hos' is ambiguous (--host, --host-profile)"},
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
      // An empty path names nothing (an unset variable, say), also after "--".
      {{"a", ""}, "an empty PATH names no bundle"},
      {{"--", ""}, "an empty PATH names no bundle"},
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

TEST(Options, ManualPageListsEveryOption) {
  const std::string manual = file_read(TEST_SOURCE_DIR "/../../man/scanhost.1");
  ASSERT_TRUE(manual_lists_option(manual, "jobs"));
  EXPECT_FALSE(manual_lists_option(manual, "job"));
  for (const std::string& name : option_long_names()) {
    EXPECT_TRUE(manual_lists_option(manual, name)) << name;
  }
}

TEST(Options, CacheChoices) {
  struct Case {
    std::vector<const char*> args;
    std::string cache;
    bool no_cache, rescan, retry_failed;
    std::string error;
  };
  const Case cases[] = {
      {{}, "", false, false, false, ""},
      {{"--cache", "/c.json", "--rescan", "--retry-failed"}, "/c.json", false, true, true, ""},
      {{"--cache=c.json"}, "c.json", false, false, false, ""},
      {{"--no-cache"}, "", true, false, false, ""},
      {{"--cache="}, "", false, false, false, "option '--cache' needs a file"},
      {{"--no-cache", "--cache", "c"},
       "c",
       true,
       false,
       false,
       "options '--cache' and '--no-cache' exclude each other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<const char*> args = c.args;
    args.insert(args.begin(), "scanhost");
    const Options o = options_parse(static_cast<int>(args.size()), args.data());
    EXPECT_EQ(o.error, c.error);
    if (!c.error.empty()) continue;
    EXPECT_EQ(o.cache, c.cache);
    EXPECT_EQ(o.no_cache, c.no_cache);
    EXPECT_EQ(o.rescan, c.rescan);
    EXPECT_EQ(o.retry_failed, c.retry_failed);
  }
}

TEST(OptionsJobLimit, ScannersAtOnce) {
  // Eight working scanners per processor, at least one processor.
  EXPECT_EQ(jobs_cap(2), 16);
  EXPECT_EQ(jobs_cap(0), 8);
  // Two descriptors per living scanner, from half of the limit.
  EXPECT_EQ(scanners_alive_cap(1024), 256);
  EXPECT_EQ(scanners_alive_cap(64), 16);
  EXPECT_EQ(scanners_alive_cap(3), 1);
  EXPECT_EQ(scanners_alive_cap(RLIM_INFINITY), 1 << 20);
}

}  // namespace
