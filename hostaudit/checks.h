#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "distribution.h"

// Libraries looked for after the host executable's own needs; "|" separates
// alternatives, any one of which satisfies the entry.
extern const std::array<std::string_view, 12> required_libraries;

// Programs looked for in the shell's search path, alternatives as above.
extern const std::array<std::string_view, 3> required_programs;

// The ways the checks look at the system, replaceable for tests.
struct CheckProbes {
  std::function<bool(const std::string&)> library_loads;
  std::function<bool(const std::string&)> program_found;
  std::function<DistroFamily()> family;
};

// Libraries loaded with dlopen (RTLD_LAZY) during one check. Those that load
// stay open until the check is done: many share their dependencies (libxcb
// under the X libraries, libdbus and libsystemd under several), and closing
// each at once makes the loader map and relocate those again for the next.
class OpenLibraries {
 public:
  OpenLibraries() = default;
  OpenLibraries(const OpenLibraries&) = delete;
  OpenLibraries& operator=(const OpenLibraries&) = delete;
  ~OpenLibraries();  // closes them, the last loaded first

  // Whether the library loads.
  bool load(const std::string& name);

 private:
  std::vector<void*> handles_;
};

// Whether the shell's `command -v` finds the program.
bool program_found(const std::string& name);

// The real system: dlopen into `libraries`, the shell, and the cached distribution.
CheckProbes system_probes(OpenLibraries& libraries);

// Loads every library the host executable needs and the fixed list of further
// libraries; appends a line per missing one and the install command to `body`.
void check_libraries(const std::string& host_executable, std::string& body);
void check_libraries(const std::string& host_executable, std::string& body,
                     const CheckProbes& probes);

// Looks for the required programs in the shell's search path; appends a line
// per missing one and its install advice to `body`.
void check_programs(std::string& body);
void check_programs(std::string& body, const CheckProbes& probes);
