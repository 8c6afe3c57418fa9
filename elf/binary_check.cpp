#include "elf/binary_check.h"

#include <memory>

BinaryCheck binary_check(LibraryResolver& resolver, const std::string& path,
                         const std::string& entry_point) {
  const Resolution resolution = resolver.resolve(path);
  if (resolution.problem != LoadProblem::kNone) return {resolution.problem, resolution.detail};
  int error = 0;
  const std::unique_ptr<ElfFileBytes> bytes = elf_file_open(path, error);
  if (!bytes) return {LoadProblem::kUnreadable, path + ": cannot be opened again"};
  try {
    if (elf_symbol_exported(*bytes, *resolution.object, entry_point)) return {};
  } catch (const ElfReadError& e) {
    return {LoadProblem::kUnreadable, path + ": " + e.what()};
  }
  // What dlsym says when the function is not there.
  return {LoadProblem::kNoEntryPoint, path + ": undefined symbol: " + entry_point};
}
