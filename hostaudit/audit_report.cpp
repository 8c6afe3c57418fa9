#include "hostaudit/audit_report.h"

#include <nlohmann/json.hpp>

#include "hostaudit/package_table.h"

namespace {

// Keys in the order a reader expects them, not sorted.
using json = nlohmann::ordered_json;

// A text, or null when it is empty.
json text_or_null(std::string_view text) {
  return text.empty() ? json(nullptr) : json(std::string(text));
}

json library_entry(const LibraryCheck& check, DistroFamily family) {
  const LibraryLoad& load = check.load;
  return {{"name", std::string(check.name)},
          {"loaded", load.loaded},
          {"found", load.found},
          {"found_through", text_or_null(found_through_name(load.through))},
          {"path", text_or_null(load.path)},
          {"error", load.loaded ? json(nullptr) : json(load.error)},
          {"initialiser_failure", text_or_null(load.failure)},
          {"package", text_or_null(package_lookup(check.name, family))}};
}

json program_entry(const ProgramCheck& check, DistroFamily family) {
  return {{"name", std::string(check.entry)},
          {"found", check.path.has_value()},
          {"path", check.path ? json(*check.path) : json(nullptr)},
          {"package", text_or_null(package_lookup(check.entry, family))}};
}

// A command as the message shows it, without its final line feed.
std::string command_line(std::string command) {
  if (!command.empty() && command.back() == '\n') command.pop_back();
  return command;
}

// A dump of the whole document, as its own dump shows it; invalid UTF-8 in
// names (bytes from the executable) becomes U+FFFD, so the document stays
// strict JSON.
std::string dump_text(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace);
}

// An entry of "needed_libraries" as the document's dump puts it, two levels in.
std::string needed_entry_text(const LibraryCheck& check, DistroFamily family) {
  const std::string entry = dump_text(library_entry(check, family));
  std::string text;
  for (const char c : entry) {
    text += c;
    if (c == '\n') text += "    ";  // a dumped string never holds a raw line feed
  }
  return text;
}

}  // namespace

int audit_report_write(const AuditFindings& audit, const CheckProbes& probes, const TextSink& out) {
  const LibraryFindings& findings = audit.libraries;
  const DistroFamily family = probes.family();
  bool missing = !audit.has_avx2;

  json executable = {{"path", findings.host_executable},
                     {"readable", findings.host.dynamic.has_value()},
                     {"problem", text_or_null(elf_problem_text(findings.host.problem))},
                     {"runpath", nullptr},
                     {"rpath", nullptr}};
  if (findings.host.dynamic) {
    if (findings.host.dynamic->runpath) executable["runpath"] = *findings.host.dynamic->runpath;
    if (findings.host.dynamic->rpath) executable["rpath"] = *findings.host.dynamic->rpath;
  }
  json needed = json::array(), fixed = json::array(), programs = json::array();
  // The needed libraries are written one by one into the empty array's place,
  // never all made at once: an executable may name thousands of long names.
  for (const LibraryCheck& check : findings.needed) missing = missing || !check.load.loaded;
  for (const LibraryCheck& check : findings.fixed) {
    fixed.push_back(library_entry(check, family));
    missing = missing || !check.load.loaded;
  }
  json commands = json::array();
  const std::string libraries_command = libraries_install_command(findings, probes);
  if (!libraries_command.empty()) commands.push_back(command_line(libraries_command));
  for (const ProgramCheck& check : audit.programs) {
    programs.push_back(program_entry(check, family));
    if (check.path) continue;
    missing = true;
    const std::string command = program_install_command(check.entry, probes);
    if (!command.empty()) commands.push_back(command);
  }

  const json document = {
      {"executable", executable},
      {"distribution",
       {{"family", static_cast<int>(family)}, {"name", std::string(family_name(family))}}},
      {"avx2", audit.has_avx2},
      {"needed_libraries", needed},
      {"fixed_libraries", fixed},
      {"programs", programs},
      {"install_commands", commands}};
  const std::string text = dump_text(document) + "\n";
  // No raw line feed is inside a dumped string: this is the key's own line.
  const std::string_view key = "\n  \"needed_libraries\": [";
  const std::size_t array = text.find(key) + key.size();  // at the empty array's "]"
  const std::string_view whole = text;
  out(whole.substr(0, array));
  const char* separator = "\n    ";
  for (const LibraryCheck& check : findings.needed) {
    out(separator);
    out(needed_entry_text(check, family));
    separator = ",\n    ";
  }
  if (!findings.needed.empty()) out("\n  ");
  out(whole.substr(array));
  return !findings.host.dynamic ? 2 : missing ? 1 : 0;
}

AuditReport audit_report(const AuditFindings& audit, const CheckProbes& probes) {
  AuditReport report;
  report.status =
      audit_report_write(audit, probes, [&report](std::string_view text) { report.json += text; });
  return report;
}

AuditReport audit_report(const std::string& host_executable, bool has_avx2,
                         const CheckProbes& probes) {
  return audit_report(audit_find(host_executable, has_avx2, probes), probes);
}
