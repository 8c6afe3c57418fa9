#pragma once
// Whether a host could open a plug-in's library and find its entry point,
// judged from the files' bytes as the loader would decide it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "elf/library_resolver.h"
#include "elf/loader_host.h"
#include "elf/object_segments.h"
#include "elf/symbol_table.h"
#include "elf/system_symbols.h"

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
  // without one, a program that exports nothing and has loaded what every
  // C++ program has: the C and C++ libraries, libm and libgcc_s. `machine`
  // gives this processor's level.
  BinaryChecker(LibraryResolver& resolver, const LoaderHost& machine,
                const std::optional<std::string>& host_executable);
  virtual ~BinaryChecker() = default;

  // The verdict for the library at `path`, which loads when it exports any
  // of `entry_points` (the first is named when none is there). A judgement
  // that fails for any reason (a file no bound foresaw, memory) is that
  // library's "unreadable" verdict alone.
  BinaryCheck check(const std::string& path, const std::vector<std::string>& entry_points);

  // The files of the host program's load, the program first; empty for the
  // model host and for a host that cannot load itself.
  std::vector<std::string> host_files() const;

 protected:
  // The verdict itself, found once per path and entry points.
  virtual BinaryCheck judge(const std::string& path, const std::vector<std::string>& entry_points);

 private:
  // Why the open would fail, in the loader's words.
  struct Refusal {
    LoadProblem problem;
    std::string detail;
  };
  // The steps of a judgement, in the loader's order.
  BinaryCheck resolution_refused(const Resolution& r) const;
  static std::optional<Refusal> segments_read(const Resolution& r,
                                              std::vector<const ElfSegmentFacts*>& segments);
  static std::vector<std::string> stack_warnings(
      const Resolution& r, const std::vector<const ElfSegmentFacts*>& segments);
  std::optional<Refusal> cpu_level_check(const Resolution& r,
                                         const std::vector<const ElfSegmentFacts*>& segments) const;
  std::vector<bool> trusted_objects(const Resolution& r) const;
  std::optional<Refusal> references_bind(const Resolution& r,
                                         const std::vector<const ElfSegmentFacts*>& segments,
                                         std::vector<bool>& static_tls,
                                         std::vector<std::string>& warnings);
  std::string undefined_note(const Resolution& r, std::string_view name);
  static std::optional<Refusal> static_tls_check(
      const Resolution& r, const std::vector<const ElfSegmentFacts*>& segments,
      const std::vector<bool>& static_tls);
  static std::optional<Refusal> relro_check(const Resolution& r,
                                            const std::vector<const ElfSegmentFacts*>& segments);
  std::optional<Refusal> entry_point_find(const std::string& path, const Resolution& r,
                                          const std::vector<std::string>& entry_points);

  struct ObjectFacts {
    std::shared_ptr<const SymbolTable> table;
    std::string error;         // why its tables could not be read
    bool over_budget = false;  // they claim more than a check may hold
    bool host = false;         // of the host's load: kept for every check
  };
  // The symbols of `object`, read when first needed; throws ElfReadError
  // ("PATH: why") when they cannot be read, of kind kOverBudget when they
  // would hold more memory than the check may.
  const SymbolTable& table(const LoadedObject& object);
  // The tables of the host's load, read with it: every check binds in them,
  // none counts them against its budget, and a server's scans, each a copy
  // of its process, start with them read.
  void host_tables_read();
  std::string versions_note(const Resolution& resolution) const;

  LibraryResolver& resolver_;
  LoaderHost machine_;
  std::uint32_t cpu_isa_ = 0;
  HostLoad host_;
  std::string host_problem_;
  std::map<std::string, ObjectFacts> facts_;
  std::uint64_t held_ = 0;        // bytes the kept tables hold
  std::uint64_t host_held_ = 0;   // of those, the host's
  std::uint64_t check_held_ = 0;  // bytes of the tables the current check read
  LookupBudget budget_;           // of the current check
  std::map<std::string, BinaryCheck> verdicts_;
  SystemSymbols system_;  // where the system keeps what a load lacks
};
