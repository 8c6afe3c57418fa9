#include "hostaudit/audit_report.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <nlohmann/json.hpp>
#include <vector>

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
          {"found_through", text_or_null(load.through)},
          {"path", text_or_null(load.path)},
          {"error", load.loaded ? json(nullptr) : json(load.error)},
          {"package", text_or_null(lookup_package(check.name, family))}};
}

json program_entry(std::string_view entry, const CheckProbes& probes, DistroFamily family,
                   bool& missing) {
  std::vector<std::string> alternatives;
  boost::split(alternatives, entry, boost::is_any_of("|"), boost::token_compress_off);
  std::optional<std::string> path;
  for (const std::string& alternative : alternatives)
    if ((path = probes.program_path(alternative))) break;
  if (!path) missing = true;
  return {{"name", std::string(entry)},
          {"found", path.has_value()},
          {"path", path ? json(*path) : json(nullptr)},
          {"package", text_or_null(lookup_package(entry, family))}};
}

// A command as the message shows it, without its final line feed.
std::string command_line(std::string command) {
  if (!command.empty() && command.back() == '\n') command.pop_back();
  return command;
}

}  // namespace

AuditReport audit_report(const std::string& host_executable, bool has_avx2,
                         const CheckProbes& probes) {
  const LibraryFindings findings = libraries_find(host_executable, probes);
  const DistroFamily family = probes.family();
  bool missing = !has_avx2;

  json executable = {{"path", host_executable},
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
  for (std::string_view entry : required_programs) {
    bool program_missing = false;
    programs.push_back(program_entry(entry, probes, family, program_missing));
    if (!program_missing) continue;
    missing = true;
    const std::string command = program_install_command(entry, probes);
    if (!command.empty()) commands.push_back(command);
  }

  const json document = {
      {"executable", executable},
      {"distribution",
       {{"family", static_cast<int>(family)}, {"name", std::string(family_name(family))}}},
      {"avx2", has_avx2},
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
