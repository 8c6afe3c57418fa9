#pragma once
// Whether a host could load a plug-in's library and find its entry point.

#include <string>

#include "elf/library_resolver.h"

// Whether a host could load the library at `path` and find its entry point:
// the resolver's verdict, then the exported function `entry_point`.
struct BinaryCheck {
  LoadProblem problem = LoadProblem::kNone;
  std::string detail;  // the loader's words; "" when it loads
};

BinaryCheck binary_check(LibraryResolver& resolver, const std::string& path,
                         const std::string& entry_point);
