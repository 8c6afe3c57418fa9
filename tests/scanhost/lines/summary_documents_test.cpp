// The summary's documents: the JSON document over a run with every kind of
// line (every item in full, every ending counted by name); the page's
// escaping of a bundle's words, and what it holds for a run that has nothing
// to mend; and their file, written whole by a rename and never through a
// link that someone planted under its name.
#include "scanhost/lines/summary_documents.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/scanhost/lines/summary_run.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace summary_run;

TEST(SummaryDocumentsJson, TheWholeDocumentOfARunWithEveryKindOfLine) {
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

TEST(SummaryDocumentsJson, AnInterruptedRunHasNoExitStatusAndNamesTheSignal) {
  RunSummary summary;
  summary.interrupted_by = SIGINT;
  summary.duplicates.push_back({"urn:x", "/a/x.lv2", "/b/x.lv2"});
  const Json document = summary_json(summary, 0, std::nullopt);
  EXPECT_EQ(document.at("exit_status"), nullptr);
  EXPECT_EQ(document.at("interrupted_by"), "SIGINT");
  EXPECT_EQ(document.at("duplicates"),
            Json::parse(R"([{"uri":"urn:x","first_bundle":"/a/x.lv2","bundle":"/b/x.lv2"}])"));
}

// A bundle path that is not UTF-8 still gives a document that parses.
TEST(SummaryDocumentsJson, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  RunSummary summary;
  summary_add_line(summary, line_of("/l/\xFF.lv2", Ending::kNotFound, {}, {}, ""));
  const std::string text = summary_json_text(summary_json(summary, 0, 1));
  EXPECT_EQ(Json::parse(text).at("failed").at(0).at("bundle"), "/l/\xEF\xBF\xBD.lv2");
}

TEST(SummaryDocumentsPage, EveryTextFromABundleIsEscaped) {
  const struct {
    std::string text, html;
  } cases[] = {
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"a & \"b\"", "a &amp; &quot;b&quot;"},
      {"&amp;", "&amp;amp;"},  // a reference in the text stays text
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},  // not UTF-8: U+FFFD, as in the document
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(html_escaped(c.text), c.html);
  }
}

TEST(SummaryDocumentsPage, ARunWithNothingToMendListsItsPluginsFoldedAway) {
  RunSummary summary;
  summary.plugins = 1;
  summary.done = 1;
  summary.plugin_rows = {{"urn:a", "A <amp>", "/usr/lib/lv2/a.lv2"}};
  summary.owners["/usr/lib/lv2/a.lv2"] = {"a-lv2", "1.0-1"};
  const std::string page = summary_page(summary, 0.5);
  EXPECT_EQ(page.find("Cannot load ("), std::string::npos);
  EXPECT_EQ(page.find("Warnings ("), std::string::npos);
  EXPECT_NE(page.find("<details id=\"fine\"><summary class=\"good\">Loads (1)</summary>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><td data-label=\"Name\">A &lt;amp&gt;</td><td data-label=\"URI\">"
                      "<code>urn:a</code></td><td data-label=\"Bundle\"><code>/usr/lib/lv2/a.lv2"
                      "</code></td><td data-label=\"Package\">a-lv2 1.0-1</td></tr>"),
            std::string::npos)
      << page;
}

// The host's words come from a bundle's data: the group's heading and the
// row keep them as text, and the plug-in leaves the folded fine ones.
TEST(SummaryDocumentsPage, TheHostsRefusalsAreTextInTheirGroup) {
  RunSummary summary;
  summary.plugins = summary.done = 1;
  summary.host = "jalv 1.6.6";
  summary.plugin_rows = {{"urn:a", "A", "/l/a.lv2"}};
  summary.host_refusals = {
      {false, "urn:a", "jalv 1.6.6", "Feature urn:<b>x</b> is not supported", "/l/a.lv2"}};
  const std::string page = summary_page(summary, 0.5);
  EXPECT_NE(page.find("<h3>1 plug-in will not instantiate in jalv 1.6.6: Feature "
                      "urn:&lt;b&gt;x&lt;/b&gt; is not supported</h3>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<td data-label=\"Words\">plug-in urn:a will not instantiate in jalv "
                      "1.6.6: Feature urn:&lt;b&gt;x&lt;/b&gt; is not supported</td>"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("<b>x"), std::string::npos);
  EXPECT_NE(page.find("<summary class=\"good\">Loads (0)</summary>"), std::string::npos);
}

namespace fs = std::filesystem;

// The names in the folder, to see that nothing of a write is left behind.
std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(SummaryDocumentsFile, WhatMayBecomeTheSummary) {
  const TempDir dir;
  const std::string file = dir.write("old.json", "old");
  const std::string victim = dir.write("victim", "keep");
  fs::create_symlink(victim, dir.file("link.json"));
  fs::create_directory(dir.file("folder"));
  ::mkfifo(dir.file("fifo").c_str(), 0600);
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {file, ""},                  // a regular file, to be replaced
      {dir.file("new.json"), ""},  // a name not taken yet
      {dir.file("link.json"), "is a symbolic link, which is not followed"},
      {dir.file("folder"), "is a folder"},
      {dir.file("fifo"), "is not a regular file"},
      {"/dev/null", "is not a regular file"},
      {dir.file("gone/s.json"), dir.file("gone") + ": No such file or directory"},
      {file + "/s.json", "Not a directory"},  // below a file
  };
  for (const auto& c : cases) EXPECT_EQ(summary_file_check(c.path), c.reason) << c.path;
}

// Root, or whoever owns a sticky folder such as /tmp, may rename over
// another user's file there: that file is refused before anything is written.
TEST(SummaryDocumentsFile, AnotherUsersFileIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const TempDir dir;
  const std::string theirs = dir.write("theirs.json", "keep");
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_EQ(summary_file_check(theirs),
            "belongs to another user (uid 65534), whose file is not replaced");
  EXPECT_EQ(file_read(theirs), "keep");
}

TEST(SummaryDocumentsFile, ReplacesTheFileWholeAndLeavesNothingBehind) {
  const TempDir dir;
  const std::string file = dir.write("s.json", "old");
  EXPECT_EQ(summary_file_write(file, "{}\n"), "");
  EXPECT_EQ(file_read(file), "{}\n");
  EXPECT_EQ(entries(dir.path()), 1u);
  // A folder that is gone: nothing is made.
  EXPECT_EQ(summary_file_write(dir.file("gone/s.json"), "{}\n"), "No such file or directory");
  EXPECT_EQ(entries(dir.path()), 1u);
}

// A link planted at the name between the check and the write is replaced,
// and what it points to keeps its bytes.
TEST(SummaryDocumentsFile, ALinkPlantedAtTheNameIsReplacedNotFollowed) {
  const TempDir dir;
  const std::string victim = dir.write("victim", "keep");
  const std::string name = dir.file("s.json");
  fs::create_symlink(victim, name);
  EXPECT_EQ(summary_file_write(name, "{}\n"), "");
  EXPECT_EQ(file_read(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(name));
  EXPECT_EQ(file_read(name), "{}\n");
}

}  // namespace
