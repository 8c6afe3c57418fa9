#pragma once
// Where this system keeps a symbol that a load lacks, and the words for a
// plug-in that relies on its host for a library it does not name.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "elf/elf_object.h"
#include "elf/loader_host.h"

// A library of the loader's cache that defines a symbol.
struct SystemDefinition {
  std::string library;  // its name in the cache ("libfftw3f.so.3")
  std::string path;     // where the loader takes it from
  // Defined only under a hidden version, kept for programs linked against
  // an older version of the library; `version` names it.
  bool compatibility = false;
  std::string version;
};

// The libraries of the loader's cache, each as the loader takes it for its
// name, searched by their hash tables for the names a load lacks. Nothing
// is read until the first search; the libraries' facts and every answer are
// kept for the run, and the searches one run makes are bounded.
class SystemSymbols {
 public:
  SystemSymbols(std::string cache_path, const LoaderHost& machine);
  ~SystemSymbols();
  SystemSymbols(const SystemSymbols&) = delete;
  SystemSymbols& operator=(const SystemSymbols&) = delete;

  // The first library (those of the system's folders first, then by name)
  // that defines `name` for an unversioned
  // reference, leaving out those at `loaded` (they were searched as the
  // load bound); else the first that keeps it under a hidden version.
  // Nullopt when none does, or when the run has made its searches.
  std::optional<SystemDefinition> find(const std::string& name,
                                       const std::vector<std::string>& loaded);

 private:
  struct Library;
  void libraries_list();
  const std::vector<SystemDefinition>& definitions(const std::string& name);

  std::string cache_path_;
  LoaderHost machine_;
  bool listed_ = false;
  std::vector<Library> libraries_;
  std::map<std::string, std::vector<SystemDefinition>> answers_;
};

// What follows "undefined symbol: NAME" in the detail: where this system
// keeps the symbol, in parentheses after a space; "" when it does not.
std::string undefined_symbol_note(const std::optional<SystemDefinition>& definition);

// The warning for an object whose references only a library of its host
// outside its own load defines: "PATH: relies on its host for NAMES
// (LIBRARY), which it does not name", the names sorted, four at most.
std::string host_reliance_warning(const std::string& referrer,
                                  const std::vector<std::string>& names,
                                  const std::string& library);
