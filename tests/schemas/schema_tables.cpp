// Prints, as one JSON object, the words the programs write from their own
// tables (endings, load problems, ...) and documents made by the code that
// writes them, with every member there, for the test that holds them
// against the shipped schemas.
#include <csignal>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "bundlescout/scan/json_report.h"
#include "elf/elf_reader.h"
#include "elf/library_resolver.h"
#include "hostaudit/distribution.h"
#include "hostaudit/open_libraries.h"
#include "scanhost/lines/scan_ending.h"
#include "scanhost/lines/scan_line.h"
#include "scanhost/lines/summary_documents.h"

namespace {

using Json = nlohmann::ordered_json;

// The names of an enumeration from `first` up to the first value without one.
template <typename Enum, typename Name>
Json names_from(int first, Name name) {
  Json out = Json::array();
  for (int i = first;; ++i) {
    const std::string text(name(static_cast<Enum>(i)));
    if (text.empty()) return out;
    out.push_back(text);
  }
}

// Every ending's name; with `reports_only`, of those that come with a report.
Json endings(bool reports_only) {
  Json out = Json::array();
  for (int i = 0; ending_from_name(ending_name(static_cast<Ending>(i))); ++i) {
    const auto ending = static_cast<Ending>(i);
    if (!reports_only || ending_has_report(ending)) out.push_back(ending_name(ending));
  }
  return out;
}

PluginDescription plain_plugin() {
  PluginDescription d;
  d.uri = "urn:tables:amp";
  d.name = "Amp";
  d.class_label = "Amplifier";
  d.ui_uris = {"http://lv2plug.in/ns/extensions/ui#X11UI"};
  d.preset_uris = {"urn:tables:amp#preset"};
  d.preset_bundles = {"file:///x/amp.lv2/"};
  return d;
}

// With the check of binaries: a library that needs one that is missing, and
// a UI's that loads with a warning.
PluginDescription checked_plugin() {
  PluginDescription d = plain_plugin();
  BinaryFacts binary;
  binary.path = "/x/amp.lv2/amp.so";
  binary.problem = load_problem_text(LoadProblem::kMissingLibrary);
  binary.detail = "libzita-convolver.so.4: cannot open shared object file";
  binary.missing_library = "libzita-convolver.so.4";
  d.binary = binary;
  BinaryFacts ui;
  ui.ui_uri = "urn:tables:amp#ui";
  ui.path = "/x/amp.lv2/ui.so";
  ui.loads = true;
  ui.warnings = {"needs an executable stack"};
  d.ui_binaries = {ui};
  // And judged for a host that refuses it and shows none of its UIs.
  HostVerdict verdict;
  verdict.host = "jalv 1.6.6";
  verdict.refusals = {"Feature http://lv2plug.in/ns/ext/state#makePath is not supported"};
  verdict.ui_refusals = {"UI urn:tables:amp#ui is a Gtk 2 UI, which jalv 1.6.6 cannot show"};
  d.in_host = verdict;
  return d;
}

Json report(const PluginDescription& plugin) {
  return Json::parse(success_report("/x/amp.lv2", 7, "secret", {plugin_object(plugin)}));
}

// A line with every member: a path that is not UTF-8, a report, warnings.
Json line() {
  ScanLine l;
  l.bundle = "/x/caf\xe9.lv2";
  l.ending = Ending::kReport;
  l.exit_status = 0;
  l.seconds = 0.25;
  l.report = report(checked_plugin());
  l.problems = {"plug-in urn:tables:amp cannot load: libzita-convolver.so.4"};
  l.warnings = {"UI urn:tables:amp#ui of plug-in urn:tables:amp: needs an executable stack"};
  l.stderr_text = "error: a lilv line\n";
  return scan_line_json(l);
}

// A summary with one item in every list.
Json summary() {
  RunSummary s;
  s.total = s.done = 3;
  s.plugins = 2;
  s.interrupted_by = SIGINT;
  s.endings = {{Ending::kReport, 2}, {Ending::kCrash, 1}};
  s.failed = {{"/x/c.lv2", Ending::kCrash, false, "SIGSEGV; nothing on standard error"}};
  s.problems = {{"/x/b.lv2", {"duplicate plug-in URI"}}};
  Unloadable item;
  item.ui = true;
  item.uri = "urn:tables:amp#ui";
  item.plugin_uri = "urn:tables:amp";
  item.detail = "version `GLIBC_2.99' not found";
  item.problem = load_problem_text(LoadProblem::kMissingVersion);
  item.missing = MissingPart{"libc.so.6", "GLIBC_2.99"};
  item.bundle = "/x/a.lv2";
  // A plug-in that cannot load for want of a library, whose bundle a
  // package installed and whose library a package ships.
  Unloadable library;
  library.uri = library.plugin_uri = "urn:tables:delay";
  library.detail = "libzita-convolver.so.4: cannot open shared object file";
  library.problem = load_problem_text(LoadProblem::kMissingLibrary);
  library.missing = MissingPart{"libzita-convolver.so.4", std::nullopt};
  library.bundle = "/x/b.lv2";
  // And one whose library is wrong as its package ships it.
  Unloadable faulty;
  faulty.uri = faulty.plugin_uri = "urn:tables:eq";
  faulty.detail = "/x/b.lv2/eq.so: undefined symbol: fftwf_execute";
  faulty.problem = load_problem_text(LoadProblem::kUndefinedSymbol);
  faulty.bundle = "/x/b.lv2";
  s.unloadable = {item, library, faulty};
  s.owners = {{"/x/a.lv2", {"", ""}}, {"/x/b.lv2", {"delay-lv2", "1.0-1"}}};
  s.install = {{"libzita-convolver.so.4", {"libzita-convolver4", true,
                                           "sudo apt install libzita-convolver4"}}};
  s.glibc = "2.36";
  s.list_plugins = true;
  s.plugin_rows = {{"urn:tables:amp", "Amp", "/x/a.lv2"}, {"urn:tables:delay", "Delay", "/x/b.lv2"}};
  s.warnings = {{"/x/a.lv2", "plug-in urn:tables:amp: needs an executable stack"}};
  s.duplicates = {{"urn:tables:amp", "/x/a.lv2", "/x/b.lv2"}};
  // A host that refuses one plug-in and shows no UI of another.
  s.host = "jalv.gtk3 1.6.6";
  s.host_refusals = {
      {false, "urn:tables:delay", s.host,
       "Feature http://lv2plug.in/ns/ext/state#makePath is not supported", "/x/b.lv2"},
      {true, "urn:tables:amp", s.host,
       "UI urn:tables:amp#ui is a Gtk 2 UI, which jalv.gtk3 1.6.6 cannot show", "/x/a.lv2"}};
  return summary_json(s, 1.5, std::nullopt);
}

}  // namespace

int main() {
  Json tables;
  tables["endings"] = endings(false);
  tables["report_endings"] = endings(true);
  tables["load_problems"] = names_from<LoadProblem>(1, load_problem_text);
  tables["elf_problems"] = names_from<ElfProblem>(1, elf_problem_text);
  tables["found_through"] = names_from<FoundThrough>(1, found_through_name);
  tables["families"] = names_from<DistroFamily>(0, family_name);
  tables["documents"] = {
      {"bundlescout-report",
       {report(plain_plugin()),
        Json::parse(error_report("/x/gone.lv2", 7, "secret", "Bundle not found", 16))}},
      {"bundlescout-report-binaries", {report(checked_plugin())}},
      {"scanhost-line", {line()}},
      {"scanhost-summary", {summary()}},
  };
  const std::string text = tables.dump(2, ' ', false, Json::error_handler_t::replace);
  std::puts(text.c_str());
  return 0;
}
