// The closing summary over a run with every kind of ending: each failed
// bundle named with what tells most about it, problem lines shown and cut,
// what is missing grouped, warnings named.
//
// What the summary tells beyond the lines, from planted records: the
// audit's table before the naming rule, the system family's own install
// command, and owners only of the bundles that need them.
#include "scanhost/lines/run_summary.h"

#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/scanhost/lines/summary_run.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace summary_run;

// The most telling line for each ending without a report, under a
// --kill-after of 65 s and a --memory-limit of 256 MiB.
TEST(RunSummary, EachFailureIsNamedWithWhatTellsMostAboutIt) {
  const struct {
    ScanLine line;
    std::string detail;
  } cases[] = {
      // the scanner's own last line names the ending
      {line_of("/l/t.lv2", Ending::kTimeout, 1, {}, "[bundlescout] timeout\n"),
       "exit status 1; last line: [bundlescout] timeout"},
      {line_of("/l/s.lv2", Ending::kSocketError, 1, {}, "[bundlescout] socket error\n"),
       "exit status 1; last line: [bundlescout] socket error"},
      // the last line that holds anything, however many blank ones follow
      {line_of("/l/c.lv2", Ending::kCrash, {}, SIGSEGV, "loading\nlilv: bad\n\n \n"),
       "SIGSEGV; last line: lilv: bad"},
      // a line without a line feed is a line too
      {line_of("/l/a.lv2", Ending::kCrash, {}, SIGABRT, "first\nlast words"),
       "SIGABRT; last line: last words"},
      {line_of("/l/n.lv2", Ending::kNoReport, 1, {}, ""),
       "exit status 1; nothing on standard error"},
      // the limit that was hit; the kill that scanhost sent tells nothing
      {line_of("/l/k.lv2", Ending::kKilled, {}, SIGKILL, ""),
       "still running after 65 s, the --kill-after limit; nothing on standard error"},
      {line_of("/l/i.lv2", Ending::kInterrupted, {}, SIGKILL, "half\n"),
       "still running when the run was interrupted; last line: half"},
      {line_of("/l/m.lv2", Ending::kOutOfMemory, 1, {}, "Exception: std::bad_alloc\n"),
       "ran out of the 256 MiB that --memory-limit allows; exit status 1; "
       "last line: Exception: std::bad_alloc"},
      {line_of("/l/h.lv2", Ending::kReportTooLarge, 1, {}, "[bundlescout] socket error\n"),
       "sent a message over the 4 MiB that a report may have; exit status 1; "
       "last line: [bundlescout] socket error"},
      // scanhost's own words for a start that failed
      {line_of("/l/f.lv2", Ending::kSpawnFailed, {}, {},
               "scanner cannot be started: Permission denied"),
       "scanner cannot be started: Permission denied"},
      {line_of("/l/g.lv2", Ending::kNotFound, {}, {}, ""), "does not exist"},
      // escape sequences from a bundle's data do not reach the terminal
      {line_of("/l/e.lv2", Ending::kNoReport, 1, {}, "bad \x1b[2Jname\tx\n"),
       "exit status 1; last line: bad ?[2Jname?x"},
      // a line over 300 bytes is cut, before a character that would not fit
      {line_of("/l/w.lv2", Ending::kNoReport, 1, {}, std::string(299, 'w') + "\xC3\xA9tail\n"),
       "exit status 1; last line: " + std::string(299, 'w') + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.bundle);
    EXPECT_EQ(failure_detail(c.line, 65, std::uint64_t{256} << 20), c.detail);
  }
  // Without a memory limit there is no limit to name.
  EXPECT_EQ(failure_detail(line_of("/l/m.lv2", Ending::kOutOfMemory, {}, SIGSEGV, ""), 65, 0),
            "ran out of memory; SIGSEGV; nothing on standard error");
}

TEST(RunSummary, TheWholeSummaryOfARunWithEveryKindOfLine) {
  RunSummary summary = whole_run();
  summary.glibc = "2.36";
  summary.install["libzita.so.4"] = {"libzita4", true, "sudo apt install libzita4"};
  EXPECT_EQ(summary_text(summary, 1.25),
            "scanhost: 8 bundles in 1.2 s: 3 reports (1 in error form), 5 plug-ins\n"
            "scanhost: 1 from the cache (1 remembered failure)\n"
            "scanhost:   a remembered failure is not started again while its bundle is "
            "unchanged; --retry-failed starts it\n"
            "scanhost: failed: 1 timeout, 1 crash, 1 out-of-memory, 1 killed, 1 not-found\n"
            "scanhost:   /l/t.lv2: timeout: exit status 1; last line: [bundlescout] timeout\n"
            "scanhost:   /l/k.lv2: killed: still running after 10 s, the --kill-after limit; "
            "nothing on standard error\n"
            "scanhost:   /l/m.lv2: out-of-memory: ran out of the 1 GiB that --memory-limit "
            "allows; exit status 1; last line: Exception: std::bad_alloc\n"
            "scanhost:   /l/g.lv2: not-found: does not exist\n"
            "scanhost:   /l/old.lv2: crash (remembered): SIGSEGV; nothing on standard error\n"
            "scanhost: problems: 4 lines from /l/report.lv2\n"
            "scanhost:   3 plug-ins and 1 UI that cannot load: below\n"
            "scanhost: problems: 1 line from /l/error.lv2\n"
            "scanhost:   error-report: Bundle not found\n"
            "scanhost: problems: 5 lines from /l/typo.lv2\n"
            "scanhost:   error: amp.ttl:39:10: expected prefixed name\n"
            "scanhost:   error: ?]0;x\n"
            "scanhost:   warning: 3\n"
            "scanhost:   and 2 more\n"
            "scanhost: 3 plug-ins and 1 UI cannot load\n"
            "scanhost: libzita.so.4 is missing: needed by 2 plug-ins (urn:a, urn:c) and 1 UI "
            "(urn:a#ui)\n"
            "scanhost:   install it: sudo apt install libzita4 (a likely package name)\n"
            "scanhost: libc.so.6 version GLIBC_2.99 is missing: needed by 1 plug-in (urn:b)\n"
            "scanhost:   built for glibc 2.99 or later; this system has 2.36: use a build for "
            "this release or upgrade the system\n"
            "scanhost: 1 warning\n"
            "scanhost:   plug-in urn:d: needs an executable stack\n"
            "scanhost: slowest: 0.50 s /l/report.lv2\n"
            "scanhost: slowest: 0.25 s /l/typo.lv2\n"
            "scanhost: slowest: 0.00 s /l/error.lv2\n");
}

// Plug-ins and UIs that name nothing missing are grouped by who installed
// their bundle: a package (its fault, told to its maintainers), the user
// by hand, or nobody known; each is named once, with the loader's words,
// however many plug-ins a group has.
TEST(RunSummary, WhatNamesNothingMissingIsGroupedByWhoInstalledIt) {
  RunSummary summary;
  const auto add = [&](const char* bundle, const char* uri, bool ui, const char* problem,
                       const char* detail) {
    Unloadable item;
    item.ui = ui;
    item.uri = uri;
    item.plugin_uri = ui ? "urn:p" : uri;
    item.problem = problem;
    item.detail = detail;
    item.bundle = bundle;
    summary.unloadable.push_back(item);
  };
  add("/usr/lib/lv2/mbeq.lv2", "urn:mbeq", false, "undefined-symbol",
      "undefined symbol: fftwf_execute");
  add("/home/u/.lv2/mine.lv2", "urn:mine", false, "undefined-symbol", "undefined symbol: \x1b[2J");
  add("/usr/lib/lv2/pitch.lv2", "urn:pitch", false, "undefined-symbol",
      "undefined symbol: fftwf_execute");
  add("/usr/lib/lv2/pitch.lv2", "urn:pitch#ui", true, "not-elf", "invalid ELF header");
  // A library at odds with this machine, or a word not known here, blames
  // nobody, also in a package.
  add("/usr/lib/lv2/pitch.lv2", "urn:pitch-avx", false, "cpu-level", "needs AVX-512");
  add("/usr/lib/lv2/mbeq.lv2", "urn:mbeq-new", false, "", "would crash the loader");
  add("/opt/lv2/odd.lv2", "urn:odd", false, "other-machine", "bad ELF");
  for (int i = 0; i < 5; ++i) {
    Unloadable item;
    item.uri = item.plugin_uri = "urn:fft" + std::to_string(i);
    item.bundle = "/usr/lib/lv2/fft.lv2";
    item.missing = MissingPart{"libfftw3f.so.3", std::nullopt};
    summary.unloadable.push_back(item);
  }
  summary.owners["/usr/lib/lv2/mbeq.lv2"] = {"swh-lv2", "1.0.16"};
  summary.owners["/usr/lib/lv2/pitch.lv2"] = {"swh-lv2", "1.0.16"};
  summary.owners["/home/u/.lv2/mine.lv2"] = {};
  const std::string text = summary_text(summary, 0);
  EXPECT_NE(text.find("scanhost: 11 plug-ins and 1 UI cannot load\n"
                      "scanhost: libfftw3f.so.3 is missing: needed by 5 plug-ins (urn:fft0, "
                      "urn:fft1, urn:fft2, urn:fft3, urn:fft4)\n"
                      "scanhost: swh-lv2 1.0.16: 2 plug-ins and 1 UI cannot load: a fault of the "
                      "package; report it to its maintainers (Debian's bug tracker for swh-lv2)\n"
                      "scanhost:   urn:mbeq: undefined symbol: fftwf_execute\n"
                      "scanhost:   urn:pitch: undefined symbol: fftwf_execute\n"
                      "scanhost:   UI urn:pitch#ui: invalid ELF header\n"
                      "scanhost: swh-lv2 1.0.16: 2 plug-ins cannot load\n"
                      "scanhost:   urn:pitch-avx: needs AVX-512\n"
                      "scanhost:   urn:mbeq-new: would crash the loader\n"
                      "scanhost: /home/u/.lv2/mine.lv2, installed by hand: 1 plug-in cannot "
                      "load\n"
                      "scanhost:   urn:mine: undefined symbol: ?[2J\n"
                      "scanhost: /opt/lv2/odd.lv2: 1 plug-in cannot load\n"
                      "scanhost:   urn:odd: bad ELF\n"),
            std::string::npos)
      << text;
}

// The host's refusals are told once, by cause: each plug-in once under
// each of its causes (a plug-in of two bundles is one), the causes of the
// most plug-ins first, and the bundle's problems point to them.
TEST(RunSummary, TheHostsRefusalsAreGroupedByTheirWords) {
  const auto verdict = [](const char* uri, Json refusals, Json ui_refusals) {
    return Json{{"uri", uri},
                {"in_host",
                 {{"host", "jalv 1.6.6"},
                  {"instantiates", refusals.empty()},
                  {"refusals", refusals},
                  {"ui", nullptr},
                  {"ui_refusals", ui_refusals}}}};
  };
  const Json make_path = Json::array({"Feature urn:make-path is not supported"});
  const auto host_line = [](const char* bundle, Json plugins) {
    ScanLine line = line_of(bundle, Ending::kReport, 0, {}, "");
    line.report = {{"Plugins", std::move(plugins)}};
    line.problems = {"error: a lilv line"};
    for (std::string& problem : report_host_problems(line.report))
      line.problems.push_back(std::move(problem));
    return line;
  };
  RunSummary summary;
  summary.host = "jalv 1.6.6";
  summary_add_line(summary,
                   host_line("/l/b.lv2", {verdict("urn:b", make_path, Json::array()),
                                          verdict("urn:c", Json::array(), {"UI urn:c#ui is Gtk 2"}),
                                          verdict("urn:d", Json::array(), Json::array())}));
  summary_add_line(summary,
                   host_line("/l/a.lv2", {verdict("urn:a",
                                                  {"Feature urn:other is not supported",
                                                   "Feature urn:make-path is not supported"},
                                                  Json::array()),
                                          verdict("urn:b", make_path, Json::array())}));
  summary.slowest.clear();
  summary_settle(summary);
  EXPECT_EQ(summary_text(summary, 1),
            "scanhost: 2 bundles in 1.0 s: 2 reports (0 in error form), 5 plug-ins\n"
            "scanhost: problems: 4 lines from /l/a.lv2\n"
            "scanhost:   error: a lilv line\n"
            "scanhost:   2 plug-ins that will not instantiate in jalv 1.6.6: below\n"
            "scanhost: problems: 3 lines from /l/b.lv2\n"
            "scanhost:   error: a lilv line\n"
            "scanhost:   1 plug-in that will not instantiate in jalv 1.6.6: below\n"
            "scanhost:   1 plug-in that shows no UI in jalv 1.6.6: below\n"
            "scanhost: 2 plug-ins will not instantiate in jalv 1.6.6\n"
            "scanhost:   Feature urn:make-path is not supported: 2 plug-ins (urn:a, urn:b)\n"
            "scanhost:   Feature urn:other is not supported: 1 plug-in (urn:a)\n"
            "scanhost: 1 plug-in shows no UI in jalv 1.6.6\n"
            "scanhost:   UI urn:c#ui is Gtk 2: 1 plug-in (urn:c)\n");
}

Unloadable missing_library(const std::string& bundle, const std::string& library) {
  Unloadable item;
  item.uri = item.plugin_uri = "urn:" + library;
  item.bundle = bundle;
  item.missing = MissingPart{library, std::nullopt};
  return item;
}

TEST(RunSummaryFixes, WhatToInstallByTheSystemsFamily) {
  const TempDir records;
  records.write("lists/deb_main_binary-amd64_Packages", "Package: libbs2b0\n\nPackage: libv4l2-0\n");
  records.write("debian", "ID=debian\nVERSION_ID=12\n");
  records.write("fedora", "ID=fedora\nVERSION_ID=39\n");
  const struct {
    const char* os_release;
    const char* library;
    InstallHint hint;
  } cases[] = {
      // the audit's table knows the name the rule would miss
      {"debian", "libv4l2.so.0", {"libv4l-0", false, "sudo apt install libv4l-0"}},
      {"debian", "libbs2b.so.0", {"libbs2b0", true, "sudo apt install libbs2b0"}},
      {"debian", "libnowhere.so.3", {"", false, ""}},
      // another family: its own column and command, and no Debian naming
      {"fedora", "libv4l2.so.0", {"libv4l", false, "sudo yum install libv4l"}},
      {"fedora", "libbs2b.so.0", {"", false, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.os_release) + " " + c.library);
    RunSummary summary;
    summary.unloadable.push_back(missing_library("/usr/lib/lv2/x.lv2", c.library));
    FixPlaces places;
    places.dpkg = records.file("no-dpkg");
    places.apt_lists = records.file("lists");
    places.os_release = records.file(c.os_release);
    places.root = records.path().string();
    summary_fixes_find(summary, {}, places);
    ASSERT_EQ(summary.install.count(c.library), 1u);
    const InstallHint& hint = summary.install.at(c.library);
    EXPECT_EQ(hint.package, c.hint.package);
    EXPECT_EQ(hint.likely, c.hint.likely);
    EXPECT_EQ(hint.command, c.hint.command);
    EXPECT_TRUE(summary.owners.empty());  // no dpkg records: nothing known
    EXPECT_FALSE(summary.glibc.empty());
  }
}

TEST(RunSummaryFixes, OwnersOfTheBundlesThatCannotLoadAndOfThoseListed) {
  const TempDir records;
  records.write("dpkg/info/swh-lv2.list", "/usr/lib/lv2/mbeq-swh.lv2/manifest.ttl\n");
  records.write("dpkg/status", "Package: swh-lv2\nStatus: install ok installed\nVersion: 1.0\n");
  RunSummary summary;
  Unloadable item;
  item.uri = item.plugin_uri = "urn:mbeq";
  item.bundle = "/usr/lib/lv2/mbeq-swh.lv2";
  item.detail = "undefined symbol: fftwf_execute";
  summary.unloadable.push_back(item);
  FixPlaces places;
  places.dpkg = records.file("dpkg");
  places.apt_lists = records.file("lists");
  summary_fixes_find(summary, {"/home/u/.lv2/x.lv2"}, places);
  EXPECT_EQ(summary.owners.size(), 2u);
  EXPECT_EQ(summary.owners.at("/usr/lib/lv2/mbeq-swh.lv2").package, "swh-lv2");
  EXPECT_EQ(summary.owners.at("/usr/lib/lv2/mbeq-swh.lv2").version, "1.0");
  EXPECT_EQ(summary.owners.at("/home/u/.lv2/x.lv2").package, "");
  EXPECT_TRUE(summary.install.empty());  // nothing missing
}

}  // namespace
