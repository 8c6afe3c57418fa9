// The summary document over a run with every kind of line: every item in
// full, every ending counted by name.
#include "scanhost/lines/summary_json.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "tests/scanhost/lines/summary_run.h"

namespace {

using namespace summary_run;

TEST(ScanhostSummaryJson, TheWholeDocumentOfARunWithEveryKindOfLine) {
  const Json expected = Json::parse(R"json({
    "exit_status": 1, "interrupted_by": null,
    "bundles": 8, "done": 8, "seconds": 1.25, "reports": 3, "failures": 5, "plugins": 5,
    "cached": 1, "cached_failures": 1, "rejected": 0,
    "endings": {"report": 2, "error-report": 1, "timeout": 1, "socket-error": 0, "no-resources": 0,
                "report-too-large": 0, "no-report": 0, "crash": 1, "out-of-memory": 1,
                "killed": 1, "interrupted": 0, "spawn-failed": 0, "not-found": 1},
    "failed": [
      {"bundle": "/l/t.lv2", "ending": "timeout", "cached": false,
       "detail": "exit status 1; last line: [bundlescout] timeout"},
      {"bundle": "/l/k.lv2", "ending": "killed", "cached": false,
       "detail": "still running after 10 s, the --kill-after limit; nothing on standard error"},
      {"bundle": "/l/m.lv2", "ending": "out-of-memory", "cached": false,
       "detail": "ran out of the 1 GiB that --memory-limit allows; exit status 1; last line: Exception: std::bad_alloc"},
      {"bundle": "/l/g.lv2", "ending": "not-found", "cached": false, "detail": "does not exist"},
      {"bundle": "/l/old.lv2", "ending": "crash", "cached": true,
       "detail": "SIGSEGV; nothing on standard error"}],
    "problems": [
      {"bundle": "/l/report.lv2", "lines": [
        "plug-in urn:a cannot load: lacks libzita.so.4",
        "UI urn:a#ui of plug-in urn:a cannot load: lacks libzita.so.4",
        "plug-in urn:b cannot load: lacks libc.so.6",
        "plug-in urn:c cannot load: lacks libzita.so.4"]},
      {"bundle": "/l/error.lv2", "lines": ["error-report: Bundle not found"]},
      {"bundle": "/l/typo.lv2", "lines": [
        "error: amp.ttl:39:10: expected prefixed name", "error: \u001b]0;x",
        "warning: 3", "warning: 4", "warning: 5"]}],
    "cannot_load": [
      {"bundle": "/l/report.lv2", "plugin": "urn:a", "ui": null, "problem": "missing-library",
       "detail": "lacks libzita.so.4", "missing": {"library": "libzita.so.4", "version": null},
       "package": "demo-lv2", "package_version": "1.0-1", "installed_by_hand": false},
      {"bundle": "/l/report.lv2", "plugin": "urn:a", "ui": "urn:a#ui", "problem": "missing-library",
       "detail": "lacks libzita.so.4", "missing": {"library": "libzita.so.4", "version": null},
       "package": "demo-lv2", "package_version": "1.0-1", "installed_by_hand": false},
      {"bundle": "/l/report.lv2", "plugin": "urn:b", "ui": null, "problem": "missing-version",
       "detail": "lacks libc.so.6", "missing": {"library": "libc.so.6", "version": "GLIBC_2.99"},
       "package": "demo-lv2", "package_version": "1.0-1", "installed_by_hand": false},
      {"bundle": "/l/report.lv2", "plugin": "urn:c", "ui": null, "problem": "missing-library",
       "detail": "lacks libzita.so.4", "missing": {"library": "libzita.so.4", "version": null},
       "package": "demo-lv2", "package_version": "1.0-1", "installed_by_hand": false},
      {"bundle": "/l/hand.lv2", "plugin": "urn:e", "ui": null, "problem": null,
       "detail": "undefined symbol: f", "missing": null,
       "package": null, "package_version": null, "installed_by_hand": true},
      {"bundle": "/l/who.lv2", "plugin": "urn:f", "ui": null, "problem": null,
       "detail": "undefined symbol: g", "missing": null,
       "package": null, "package_version": null, "installed_by_hand": null}],
    "missing": [
      {"library": "libzita.so.4", "version": null, "plugins": ["urn:a", "urn:c"], "uis": ["urn:a#ui"],
       "install": {"package": "libzita4", "likely": true, "command": "sudo apt install libzita4"},
       "fix": "install it: sudo apt install libzita4 (a likely package name)"},
      {"library": "libc.so.6", "version": "GLIBC_2.99", "plugins": ["urn:b"], "uis": [],
       "install": null,
       "fix": "built for glibc 2.99 or later; this system has 2.36: use a build for this release or upgrade the system"}],
    "owner_groups": [
      {"package": null, "version": null, "bundle": "/l/hand.lv2", "installed_by_hand": true,
       "package_fault": false, "plugins": ["urn:e"], "uis": [], "advice": "/l/hand.lv2, installed by hand: 1 plug-in cannot load"},
      {"package": null, "version": null, "bundle": "/l/who.lv2", "installed_by_hand": null,
       "package_fault": false, "plugins": ["urn:f"], "uis": [], "advice": "/l/who.lv2: 1 plug-in cannot load"}],
    "glibc": "2.36",
    "warnings": [{"bundle": "/l/report.lv2", "warning": "plug-in urn:d: needs an executable stack"}],
    "duplicates": [],
    "host": null,
    "plugin_rows": null
  })json");
  RunSummary summary = whole_run();
  summary_add_unloadable(summary,
                         {{false, "urn:e", "urn:e", "undefined symbol: f", {}, {}, "/l/hand.lv2"},
                          {false, "urn:f", "urn:f", "undefined symbol: g", {}, {}, "/l/who.lv2"}});
  summary.owners["/l/report.lv2"] = {"demo-lv2", "1.0-1"};
  summary.owners["/l/hand.lv2"] = {};
  summary.install["libzita.so.4"] = {"libzita4", true, "sudo apt install libzita4"};
  summary.glibc = "2.36";
  const Json document = summary_json(summary, 1.25, 1);
  EXPECT_EQ(document, expected) << document.dump(2);
  // Read back as written, member order and all.
  EXPECT_EQ(Json::parse(summary_json_text(document)).dump(), expected.dump());
}

TEST(ScanhostSummaryJson, AnInterruptedRunHasNoExitStatusAndNamesTheSignal) {
  RunSummary summary;
  // Held as a signal number; the document gives its name.
  summary.interrupted_by = SIGINT;
  // The fields are the URI, the bundle that had it first and the bundle that repeated it, as the
  // expected object below shows.
  summary.duplicates.push_back({"urn:x", "/a/x.lv2", "/b/x.lv2"});
  // No exit status is passed as nullopt, which becomes a JSON null.
  const Json document = summary_json(summary, 0, std::nullopt);
  // at() throws for a member that is absent, so the null has to be written out rather than left
  // out.
  EXPECT_EQ(document.at("exit_status"), nullptr);
  EXPECT_EQ(document.at("interrupted_by"), "SIGINT");
  EXPECT_EQ(document.at("duplicates"),
            Json::parse(R"([{"uri":"urn:x","first_bundle":"/a/x.lv2","bundle":"/b/x.lv2"}])"));
}

// A bundle path that is not UTF-8 still gives a document that parses.
TEST(ScanhostSummaryJson, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  RunSummary summary;
  // The byte 0xFF never occurs in UTF-8. The ending is a failure, which puts the path into the
  // "failed" list read below.
  summary_add_line(summary, line_of("/l/\xFF.lv2", Ending::not_found, {}, {}, ""));
  // The JSON library's dump() throws on such a byte by default, so getting a text at all depends
  // on the byte being replaced on the way.
  const std::string text = summary_json_text(summary_json(summary, 0, 1));
  // The one bad byte comes back as the three bytes EF BF BD, which are U+FFFD in UTF-8; the rest
  // of the path is unchanged.
  EXPECT_EQ(Json::parse(text).at("failed").at(0).at("bundle"), "/l/\xEF\xBF\xBD.lv2");
}

}  // namespace
