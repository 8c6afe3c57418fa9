#pragma once
// Loading the host's libraries to see which are missing, and where each was found.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "elf/library_resolver.h"
#include "hostaudit/host_symbols.h"
#include "hostaudit/library_search.h"
#include "hostaudit/loading_child.h"

// Where a library was found.
enum class FoundThrough {
  kNone,     // not found
  kRunpath,  // in a folder of the executable's DT_RUNPATH
  kRpath,    // in a folder of its DT_RPATH
  kSearch,   // by its plain name: LD_LIBRARY_PATH, the loader cache, the default folders
  kPath,     // a name with a slash, opened as a path
};

// "RUNPATH", "RPATH", "search", "path"; empty for none.
const char* found_through_name(FoundThrough through);

// How one library fared with the loader.
struct LibraryLoad {
  bool loaded = false;
  // The library itself was found: it loaded, or it is there but does not load
  // (one of its own dependencies is missing, it is damaged, ...).
  bool found = false;
  FoundThrough through = FoundThrough::kNone;
  std::string path;          // the loader's name for the loaded file
  std::string error;         // the loader's own text when it did not load
  // Why loading it ended the process that loaded it ("its initialiser was
  // killed by SIGABRT"); then also its error. Empty otherwise.
  std::string failure;
  // A need of the library, one of its own DT_NEEDED, that the loader found
  // nowhere, when the library has no DT_RUNPATH: then the loader would look
  // for it in the executable's DT_RPATH folders too. Empty otherwise, for a
  // need with a slash (a path, never searched for), and when the library was
  // found by its plain name, with no file to read.
  std::string missing_need;
};

// Libraries loaded with dlopen (RTLD_LAZY) during one check, in a child
// process (LoadingChild), never in the audit's own. Those that load stay open
// there until the check is done: many share their dependencies (libxcb under
// the X libraries, libdbus and libsystemd under several), and closing each at
// once makes the loader map and relocate those again for the next.
//
// The child is another program than the host: what the host's executable
// exports is not there. A library that fails there on an undefined symbol,
// and whose every reference binds in the host's process, loads (HostSymbols).
class OpenLibraries {
 public:
  // `host_executable`: the program the libraries are for ("": none);
  // `bound`: the longest one load may take.
  explicit OpenLibraries(const std::string& host_executable = "",
                         std::chrono::milliseconds bound = std::chrono::seconds(5));
  OpenLibraries(const OpenLibraries&) = delete;
  OpenLibraries& operator=(const OpenLibraries&) = delete;

  // Loads a needed library the way the loader finds it for the executable:
  // in each search folder (an absolute dlopen), then by its plain name, which
  // keeps LD_LIBRARY_PATH, the loader cache and the default folders. A name
  // with a slash is opened as a path, with $ORIGIN taken from `origin`.
  LibraryLoad load(const std::string& name, const SearchFolders& folders,
                   const std::string& origin);

 private:
  // One dlopen of `file`; `through` says where it came from.
  LibraryLoad attempt(const std::string& file, FoundThrough through);
  std::string missing_need_of(const std::string& file, const std::string& error);
  LoadingChild child_;
  std::unique_ptr<HostSymbols> host_symbols_;  // none without a host executable
  // Reads the libraries' files for what the loader would do with them.
  LibraryResolver resolver_{loader_host_detect(), std::nullopt};
};
