#pragma once
// What the audit looks for, what it found, and the message's words for it.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostaudit/distribution.h"
#include "elf/elf_reader.h"
#include "hostaudit/library_search.h"
#include "hostaudit/open_libraries.h"
#include "hostaudit/program_search.h"

// Libraries looked for after the host executable's own needs; "|" separates
// alternatives, any one of which satisfies the entry.
extern const std::array<std::string_view, 12> required_libraries;

// Programs looked for in the shell's search path, alternatives as above.
extern const std::array<std::string_view, 3> required_programs;

// The ways the checks look at the system, replaceable for tests.
struct CheckProbes {
  // Loads a library: a needed one with the executable's search folders and
  // origin, a fixed one with no folders.
  std::function<LibraryLoad(const std::string& name, const SearchFolders& folders,
                            const std::string& origin)>
      library_load;
  // Where the shell finds the program; no value when it does not.
  std::function<std::optional<std::string>(const std::string&)> program_path;
  std::function<DistroFamily()> family;
};

// The real system: dlopen into `libraries`, a shell per program, and the
// cached distribution.
CheckProbes system_probes(OpenLibraries& libraries);

// The same, with the programs asked of `programs` (started with
// required_program_names()).
CheckProbes system_probes(OpenLibraries& libraries, ProgramSearch& programs);

// Every alternative of `required_programs`, in order.
std::vector<std::string> required_program_names();

// One library of the check: a needed name, or a whole entry of
// `required_libraries` with the outcome of the alternative that decided it.
struct LibraryCheck {
  // A view into the executable's names (LibraryFindings::host keeps them) or
  // into `required_libraries`; never a copy, however many names there are.
  std::string_view name;
  LibraryLoad load;
};

struct LibraryFindings {
  std::string host_executable;  // as given
  ElfReading host;
  SearchFolders folders;
  std::vector<LibraryCheck> needed;  // in dynamic-table order
  std::vector<LibraryCheck> fixed;   // in the order of `required_libraries`
};

// Reads the host executable and loads every library it needs, then the fixed ones.
LibraryFindings libraries_find(const std::string& host_executable, const CheckProbes& probes);

// Takes a message's text piece by piece, so that a long one need not be whole
// in memory.
using TextSink = std::function<void(std::string_view)>;

// The message lines of the findings, with the install command of the packages
// of the missing libraries; given to `out`, or appended to `body`.
void libraries_describe(const LibraryFindings& findings, const TextSink& out,
                        const CheckProbes& probes);
void libraries_describe(const LibraryFindings& findings, std::string& body,
                        const CheckProbes& probes);

// The family's command that installs the packages of the missing libraries
// (with its final line feed); empty when there is none.
std::string libraries_install_command(const LibraryFindings& findings, const CheckProbes& probes);

// The command that installs the package of a missing program entry, without a
// final line feed; empty when there is none.
std::string program_install_command(std::string_view entry, const CheckProbes& probes);

// Loads every library the host executable needs and the fixed list of further
// libraries; appends a line per missing one and the install command to `body`.
// An unreadable executable shows only in what libraries_find gives.
void libraries_check(const std::string& host_executable, std::string& body,
                     const CheckProbes& probes);

// One entry of `required_programs`: where the shell found the first of its
// alternatives that it finds.
struct ProgramCheck {
  std::string_view entry;
  std::optional<std::string> path;  // no value: missing
};

// Looks for the required programs in the shell's search path, in the order
// of `required_programs`.
std::vector<ProgramCheck> programs_find(const CheckProbes& probes);

// A line per missing program and its install advice, given to `out`, or
// appended to `body`.
void programs_describe(const std::vector<ProgramCheck>& programs, const TextSink& out,
                       const CheckProbes& probes);
void programs_describe(const std::vector<ProgramCheck>& programs, std::string& body,
                       const CheckProbes& probes);

// Looks for the required programs; appends a line per missing one and its
// install advice to `body`.
void programs_check(std::string& body, const CheckProbes& probes);

// Everything one audit found, from which both the message and the --json
// document are made.
struct AuditFindings {
  bool has_avx2 = true;
  LibraryFindings libraries;
  std::vector<ProgramCheck> programs;
};

AuditFindings audit_find(const std::string& host_executable, bool has_avx2,
                         const CheckProbes& probes);

// The lines the message shows for the audit's findings: the AVX2 warning, a
// line per missing or failing library with the install command, a line per
// missing program with its own; empty when nothing is missing. `probes`
// gives the family, asked only when a command is needed.
std::string audit_message_body(const AuditFindings& findings, const CheckProbes& probes);

// The same lines given to `out` piece by piece.
void audit_message_write(const AuditFindings& findings, const CheckProbes& probes,
                         const TextSink& out);

// Whether the lines are empty, found without making them.
bool audit_message_empty(const AuditFindings& findings, const CheckProbes& probes);

// The line for standard error when the host executable could not be read
// (with its line feed); empty when it could.
std::string audit_unreadable_line(const AuditFindings& findings);
