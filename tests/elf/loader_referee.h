#pragma once
// The real loader as referee: a library opened by dlopen(RTLD_NOW |
// RTLD_LOCAL) in a throwaway child, bounded in memory, processor time and
// wall time, and what became of the open.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "elf/binary_check.h"

enum class LoaderOutcome { kLoads, kRefused, kCrashed, kHung, kExcluded };

// "loads", "refused", "crashed", "hung", "excluded".
const char* loader_outcome_text(LoaderOutcome outcome);

struct RefereeOpen {
  LoaderOutcome outcome = LoaderOutcome::kRefused;
  std::string words;  // dlerror() or what the loader wrote on standard error
};

// Builds the referee program in `folder` (a program that needs only the C
// library) and returns its path.
std::string referee_build(const std::string& folder);

// Opens `library` with the referee and looks up lv2_descriptor, then
// lv2_lib_descriptor.
RefereeOpen referee_open(const std::string& referee, const std::string& library);

// What the check's verdict says the open would come to: loads, refused, or
// crashed (which a hang also is); excluded for a verdict beyond its budget.
LoaderOutcome check_outcome(const BinaryCheck& check);

// A mutated copy written out, and what the check says of it.
struct CopyCheck {
  std::string path;    // FOLDER/copy-N.so
  std::string what;    // the mutation, in words
  LoaderOutcome said;  // the check's outcome
  std::string detail;  // the check's words
};

// Copy `n` of the mutations of `images` (taken in turn), written to
// `folder`, judged as in a host that has loaded nothing of its own; none for
// a copy that gains initialisers, which is never opened.
std::optional<CopyCheck> mutated_copy_check(const std::vector<std::string>& images,
                                            std::uint64_t n, const std::string& folder);

// Whether the check and the referee agree.
bool outcomes_agree(LoaderOutcome check, LoaderOutcome real);
