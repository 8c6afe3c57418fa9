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
  return {{"name", check.name},
          {"loaded", load.loaded},
          {"found", load.found},
          {"found_through", text_or_null(found_through_name(load.through))},
          {"path", text_or_null(load.path)},
          {"error", load.loaded ? json(nullptr) : json(load.error)},
          {"package", text_or_null(lookup_package(check.name, family))}};
}

json program_entry(const ProgramCheck& check, DistroFamily family) {
  return {{"name", std::string(check.entry)},
          {"found", check.path.has_value()},
          {"path", check.path ? json(*check.path) : json(nullptr)},
          {"package", text_or_null(lookup_package(check.entry, family))}};
}

// A command as the message shows it, without its final line feed.
std::string command_line(std::string command) {
  if (!command.empty() && command.back() == '\n') command.pop_back();
  return command;
}

}  // namespace

AuditReport audit_report(const AuditFindings& audit, const CheckProbes& probes) {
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
  for (const LibraryCheck& check : findings.needed) {
    needed.push_back(library_entry(check, family));
    missing = missing || !check.load.loaded;
  }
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
  AuditReport report;
  // Names are bytes from the executable: invalid UTF-8 becomes U+FFFD, so the
  // document stays strict JSON.
  report.json = document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  report.status = !findings.host.dynamic ? 2 : missing ? 1 : 0;
  return report;
}

AuditReport audit_report(const std::string& host_executable, bool has_avx2,
                         const CheckProbes& probes) {
  return audit_report(audit_find(host_executable, has_avx2, probes), probes);
}
