#include "hostaudit/checks.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <climits>
#include <initializer_list>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "elf/elf_reader.h"
#include "hostaudit/package_table.h"

const std::array<std::string_view, 12> required_libraries = {
    "libudev.so.1",
    "libX11.so.6",
    "libXext.so.6",
    "libXcomposite.so.1",
    "libXrandr.so.2",
    "libresolv.so.2",
    "libasound.so.2|libjack.so.0|libjack.so.1|libjack.so.2|libpipewire-0.3.so.0",
    "libdbus-1.so.3",
    "libbluetooth.so.3",
    "libsystemd.so.0",
    "libv4l2.so.0",
    "libavahi-client.so.3",
};

const std::array<std::string_view, 3> required_programs = {
    "avahi-daemon|/usr/sbin/avahi-daemon",
    "dbus-broker|dbus-daemon",
    "jackd|jackd2|pipewire",
};

namespace {

constexpr char kAvx2Warning[] =
    "AVX2 not supported! Use at your own risk. For a build which works on older CPUs, use "
    "Flatpak, the .deb packages or build from source.\n";

// The most loads one check makes for the needs of needed libraries, the
// retries of the libraries that missed them included.
constexpr int kNeedLoadsMax = 64;

std::vector<std::string> alternatives_of(std::string_view entry) {
  std::vector<std::string> alternatives;
  boost::split(alternatives, entry, boost::is_any_of("|"), boost::token_compress_off);
  return alternatives;
}

// Sorted by bytes; views of the table's constant names.
using PackageSet = std::set<std::string_view>;

void package_add(std::string_view entry, const CheckProbes& probes, PackageSet& packages) {
  // No family (kNone) has no package column: nothing is added.
  const std::string_view package = package_lookup(entry, probes.family());
  if (!package.empty()) packages.insert(package);
}

// The family's install command for the package list, with its final line feed.
std::string install_command(DistroFamily family, std::string_view packages) {
  return fmt::format(fmt::runtime(install_template(family)), packages);
}

// Only a library that no place yields is missing; one that is there but does
// not load is not, and installing its package would change nothing.
bool is_missing(const LibraryCheck& check) {
  return !check.load.loaded && !check.load.found;
}

LibraryCheck fixed_check(std::string_view entry, const CheckProbes& probes) {
  const SearchFolders none;
  LibraryCheck check{entry, {}};
  bool decided = false;
  for (const std::string& alternative : alternatives_of(entry)) {
    LibraryLoad load = probes.library_load(alternative, none, "");
    if (load.loaded) return {check.name, std::move(load)};
    // The first alternative that is there but fails speaks for the entry;
    // when none is there, the first one's error does.
    if (!decided || (load.found && !check.load.found)) {
      check.load = std::move(load);
      decided = true;
    }
  }
  return check;
}

// Loads a needed library again, as the loader has it after mapping the
// executable's needs. Under DT_RPATH the loader also searches the executable's
// folders for the needs of a library without a DT_RUNPATH, which the audit's
// own dlopen does not: such a missing need is loaded from there first, and its
// own missing needs before it, then the library is tried again. Every load
// this adds counts against `loads_left`, so that no file makes it go on.
// It stops when the library, tried again, names the same need (one without a
// SONAME, loaded by its path, is not known by its name), or names one of
// `above`, the libraries this load serves: a cycle, which the loader closes but
// a dlopen of one file cannot.
LibraryLoad library_reload(const std::string& name, const SearchFolders& folders,
                           const std::string& origin, const CheckProbes& probes, int& loads_left,
                           std::set<std::string> above) {
  LibraryLoad load = probes.library_load(name, folders, origin);
  above.insert(name);
  std::string need;
  while (folders.tag == "RPATH" && !load.loaded && !load.missing_need.empty() &&
         load.missing_need != need && above.count(load.missing_need) == 0 && loads_left >= 2) {
    loads_left -= 2;  // the need, then this library again
    need = load.missing_need;
    if (!library_reload(need, folders, origin, probes, loads_left, above).loaded) break;
    load = probes.library_load(name, folders, origin);
  }
  return load;
}

// Whether no file can have this name: a part longer than NAME_MAX, or all of
// it longer than PATH_MAX allows, whatever folder the loader puts before it.
bool name_too_long(std::string_view name) {
  if (name.size() >= PATH_MAX) return true;
  std::size_t part = 0;
  for (const char c : name) {
    part = c == '/' ? 0 : part + 1;
    if (part > NAME_MAX) return true;
  }
  return false;
}

// What the loader would say of such a name, without asking it (the name is
// not repeated: the report names it already).
LibraryLoad too_long_load() {
  LibraryLoad load;
  load.error = "cannot open shared object file: File name too long";
  return load;
}

}  // namespace

CheckProbes system_probes(OpenLibraries& libraries) {
  return {[&libraries](const std::string& name, const SearchFolders& folders,
                       const std::string& origin) { return libraries.load(name, folders, origin); },
          program_path, [] { return detect_distribution(); }};
}

CheckProbes system_probes(OpenLibraries& libraries, ProgramSearch& programs) {
  CheckProbes probes = system_probes(libraries);
  probes.program_path = [&programs](const std::string& name) { return programs.path(name); };
  return probes;
}

std::vector<std::string> required_program_names() {
  std::vector<std::string> names;
  for (std::string_view entry : required_programs)
    for (std::string& alternative : alternatives_of(entry)) names.push_back(std::move(alternative));
  return names;
}

LibraryFindings libraries_find(const std::string& host_executable, const CheckProbes& probes) {
  LibraryFindings findings;
  findings.host_executable = host_executable;
  findings.host = elf_dynamic_read(host_executable);
  if (findings.host.dynamic) {
    const std::string origin = executable_origin(host_executable);
    findings.folders = search_folders(*findings.host.dynamic, origin);
    // Each distinct name is loaded once, however often the file names it; a
    // name no file can have is not handed to the loader at all.
    std::map<std::string_view, LibraryLoad> loads;
    for (const std::string_view name : findings.host.dynamic->needed) {
      auto known = loads.find(name);
      if (known == loads.end()) {
        const std::string loaded_name(name);
        known = loads
                    .emplace(name, name_too_long(name)
                                       ? too_long_load()
                                       : probes.library_load(loaded_name, findings.folders, origin))
                    .first;
      }
      findings.needed.push_back({name, known->second});
    }
    // The loader maps all of the executable's needs before it looks for
    // theirs: a library that failed only because a dependency it shares with
    // the executable was not loaded yet loads now.
    int loads_left = kNeedLoadsMax;
    std::map<std::string_view, LibraryLoad> reloads;
    for (LibraryCheck& check : findings.needed) {
      if (check.load.loaded || !check.load.found) continue;
      auto known = reloads.find(check.name);
      if (known == reloads.end())
        known = reloads
                    .emplace(check.name, library_reload(std::string(check.name), findings.folders,
                                                        origin, probes, loads_left, {}))
                    .first;
      check.load = known->second;
    }
  }
  for (std::string_view entry : required_libraries)
    findings.fixed.push_back(fixed_check(entry, probes));
  return findings;
}

std::string libraries_install_command(const LibraryFindings& findings, const CheckProbes& probes) {
  PackageSet packages;
  for (const auto* checks : {&findings.needed, &findings.fixed})
    for (const LibraryCheck& check : *checks)
      if (is_missing(check)) package_add(check.name, probes, packages);
  if (packages.empty()) return "";
  std::string list;
  for (std::string_view package : packages) list += fmt::format("{} ", package);
  return install_command(probes.family(), list);
}

void libraries_describe(const LibraryFindings& findings, const TextSink& out,
                        const CheckProbes& probes) {
  // Piece by piece: the names are given as they are, never copied into one text.
  for (const auto* checks : {&findings.needed, &findings.fixed})
    for (const LibraryCheck& check : *checks) {
      if (check.load.loaded) continue;
      out(check.name);
      if (is_missing(check)) {
        out(": MISSING LIBRARY!\n");
      } else {
        out(": CANNOT LOAD LIBRARY! ");
        out(check.load.error);
        out("\n");
      }
    }
  const std::string command = libraries_install_command(findings, probes);
  if (command.empty()) return;
  out("\n\n -> Run the following command:\n  ");
  out(command);
}

void libraries_describe(const LibraryFindings& findings, std::string& body,
                        const CheckProbes& probes) {
  libraries_describe(
      findings, [&body](std::string_view text) { body += text; }, probes);
}

void libraries_check(const std::string& host_executable, std::string& body,
                     const CheckProbes& probes) {
  libraries_describe(libraries_find(host_executable, probes), body, probes);
}

std::string program_install_command(std::string_view entry, const CheckProbes& probes) {
  const DistroFamily family = probes.family();
  const std::string_view package = package_lookup(entry, family);
  if (package.empty()) return "";  // no row, or no family
  // The command for this one package, its own line feed left to the caller.
  std::string command = install_command(family, fmt::format("{} ", package));
  if (!command.empty() && command.back() == '\n') command.pop_back();
  return command;
}

std::vector<ProgramCheck> programs_find(const CheckProbes& probes) {
  std::vector<ProgramCheck> programs;
  for (std::string_view entry : required_programs) {
    ProgramCheck check{entry, std::nullopt};
    for (const std::string& alternative : alternatives_of(entry))
      if ((check.path = probes.program_path(alternative))) break;
    programs.push_back(std::move(check));
  }
  return programs;
}

void programs_describe(const std::vector<ProgramCheck>& programs, const TextSink& out,
                       const CheckProbes& probes) {
  for (const ProgramCheck& check : programs) {
    if (check.path) continue;
    out(fmt::format("{}: MISSING PROGRAM!\n", check.entry));
    const std::string command = program_install_command(check.entry, probes);
    if (command.empty()) continue;
    out(fmt::format(" -> Run the following command:\n  {}\n", command));
  }
}

void programs_describe(const std::vector<ProgramCheck>& programs, std::string& body,
                       const CheckProbes& probes) {
  programs_describe(
      programs, [&body](std::string_view text) { body += text; }, probes);
}

void programs_check(std::string& body, const CheckProbes& probes) {
  programs_describe(programs_find(probes), body, probes);
}

AuditFindings audit_find(const std::string& host_executable, bool has_avx2,
                         const CheckProbes& probes) {
  return {has_avx2, libraries_find(host_executable, probes), programs_find(probes)};
}

void audit_message_write(const AuditFindings& findings, const CheckProbes& probes,
                         const TextSink& out) {
  if (!findings.has_avx2) out(kAvx2Warning);
  libraries_describe(findings.libraries, out, probes);
  programs_describe(findings.programs, out, probes);
}

std::string audit_message_body(const AuditFindings& findings, const CheckProbes& probes) {
  std::string body;
  audit_message_write(findings, probes, [&body](std::string_view text) { body += text; });
  return body;
}

bool audit_message_empty(const AuditFindings& findings, const CheckProbes& probes) {
  bool empty = true;
  audit_message_write(findings, probes,
                      [&empty](std::string_view text) { empty = empty && text.empty(); });
  return empty;
}

std::string audit_unreadable_line(const AuditFindings& findings) {
  if (findings.libraries.host.dynamic) return "";
  return findings.libraries.host_executable + " is not a readable, valid 64-bit ELF file\n";
}
