#pragma once
// Whether a host could open a plug-in's library and find its entry point,
// judged from the files' bytes as the loader would decide it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "elf/library_resolver.h"
#include "elf/loader_host.h"
#include "elf/object_segments.h"
#include "elf/symbol_table.h"

struct BinaryCheck {
  LoadProblem problem = LoadProblem::kNone;
  std::string detail;                 // the loader's words; "" when it loads
  std::vector<std::string> warnings;  // risks that do not stop the load here
  // What to install: the library missing (kMissingLibrary, kMissingVersion)
  // and the version missing from it (kMissingVersion).
  std::optional<std::string> missing_library;
  std::optional<std::string> missing_version;
};

// Judges libraries as dlopen(RTLD_NOW) would open them in one host process:
// the libraries found, their versions, the processor level, every reference
// bound in the lookup scope, static TLS, then the entry point. Nothing is
// mapped or run. What it reads it keeps; one checker serves one scan.
class BinaryChecker {
 public:
  // `host_executable`: the program whose process the libraries open in;
  // without one, a program that exports nothing and has loaded only the C
  // library. `machine` gives this processor's level.
  BinaryChecker(LibraryResolver& resolver, const LoaderHost& machine,
                const std::optional<std::string>& host_executable);

  // The verdict for the library at `path`, which loads when it exports any
  // of `entry_points` (the first is named when none is there).
  BinaryCheck check(const std::string& path, const std::vector<std::string>& entry_points);

 private:
  struct ObjectFacts {
    std::shared_ptr<const SymbolTable> table;
    std::string error;  // why its tables could not be read
  };
  // The symbols of `object`, read when first needed; throws ElfReadError
  // ("PATH: why") when they cannot be read.
  const SymbolTable& table(const LoadedObject& object);
  BinaryCheck judge(const std::string& path, const std::vector<std::string>& entry_points);
  std::string versions_note(const Resolution& resolution) const;

  LibraryResolver& resolver_;
  LoaderHost machine_;
  std::uint32_t cpu_isa_ = 0;
  HostLoad host_;
  std::string host_problem_;
  std::map<std::string, ObjectFacts> facts_;
  std::map<std::string, BinaryCheck> verdicts_;
};
