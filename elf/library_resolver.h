#pragma once
// Where the loader would find each library and whether it would take it.

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "elf/elf_object.h"
#include "elf/ld_cache.h"
#include "elf/loader_host.h"

// Why an object would not load, in the words of the report.
enum class LoadProblem {
  kNone,
  kMissing,         // the object itself is not there
  kUnreadable,      // it cannot be opened or read
  kNotElf,          // it is not an ELF file
  kOtherMachine,    // another class, byte order or machine
  kMissingLibrary,  // a library it needs, directly or not, is not found or not usable
  kMissingVersion,  // a library lacks a symbol version an object needs
  kNoEntryPoint,    // it loads, but does not export the function a host looks up
  kUndefinedSymbol,  // a reference that nothing in the lookup scope defines
  kCpuLevel,         // an object needs a processor level this one lacks
  kStaticTls,        // more initial-exec thread-local storage than the loader keeps
  kLoaderCrash,      // the loader would crash, abort or hang on it
  kOverBudget,       // judging it would take more time or memory than a check may
};

// "missing", "unreadable", ...; "" for kNone.
const char* load_problem_text(LoadProblem problem);

// One library of the load, in the loader's order (breadth first), each once.
struct ResolvedLibrary {
  std::string name;       // the name as needed
  std::string path;       // where the loader finds it; "" when not found
  std::string needed_by;  // the path of the object that first needed it
};

// One object of a load, as the check of symbols reads it.
struct LoadedObject {
  std::string path;
  std::vector<std::string> names;  // the names it was reached by
  std::shared_ptr<const ElfObject> object;
  dev_t dev = 0;
  ino_t ino = 0;
  bool from_host = false;  // the host had it loaded before: reused, not loaded again
};

// What a host process has loaded before it opens a plug-in: its executable
// and the executable's libraries, in the loader's order. Their names (and
// SONAMEs) are reused for the plug-in's needs.
struct HostLoad {
  std::string executable;  // "" for the model host, which exports nothing
  std::vector<LoadedObject> objects;
  std::optional<std::string> rpath;  // the executable's DT_RPATH, searched last
  std::string origin;
};

struct Resolution {
  LoadProblem problem = LoadProblem::kNone;
  std::string detail;  // the loader's words for the first problem met
  std::vector<ResolvedLibrary> libraries;
  std::shared_ptr<const ElfObject> object;  // the object itself, when readable
  std::vector<LoadedObject> objects;  // the whole load, the object first, when it loads
  // For kMissingLibrary, the name needed; for kMissingVersion, the library's
  // name as needed, the version, and the library that lacks it.
  std::string missing_library;
  std::string missing_version;
  std::shared_ptr<const ElfObject> version_library;
  std::string version_library_path;
};

// Where this machine's loader would find each library an object needs, and
// whether it would accept them, found from the files' bytes alone: nothing
// is mapped or run. What it reads (objects, the cache) it keeps for later
// calls; one resolver serves one scan.
class LibraryResolver {
 public:
  // `ld_library_path`: the value the loader would see, nullopt when unset.
  LibraryResolver(LoaderHost host, std::optional<std::string> ld_library_path,
                  std::string cache_path = "/etc/ld.so.cache");
  ~LibraryResolver();
  LibraryResolver(const LibraryResolver&) = delete;
  LibraryResolver& operator=(const LibraryResolver&) = delete;

  // The object at `path` as the loader would load it as a program's
  // dependency-tree root, with the version needs of every object checked.
  Resolution resolve(const std::string& path, const HostLoad* host = nullptr);

  // The load of the host executable at `path` (its problem, if any, in
  // `problem`); and the model host: a program that needs what every C++
  // program needs (the C and C++ libraries, libm and libgcc_s), those found.
  HostLoad host_load(const std::string& path, Resolution& problem);
  HostLoad model_host_load();

  // Whether the object at `path` needs `name` and, having no DT_RUNPATH,
  // would look for it in the DT_RPATH of the objects that brought it in, as
  // resolve takes it. False when the object cannot be read.
  bool rpath_inherited(const std::string& path, const std::string& name);

 private:
  struct Candidate;
  struct Loaded;
  struct Load;
  struct Search;

  Candidate& candidate_check(const std::string& path);
  const LdCache* cache();
  // The folders of a search list, tokens expanded, each ending in "/", each once.
  std::vector<std::string> dirs_expand(const std::string& list, const char* separators,
                                       const std::string& origin) const;
  // The folders of the object's own DT_RPATH or DT_RUNPATH, expanded once per file.
  const std::vector<std::string>& rpath_dirs(Loaded& object);
  const std::vector<std::string>& runpath_dirs(Loaded& object);
  static Resolution refused(const std::string& path, const std::string& words);

  // The steps of resolve, in the loader's order.
  bool root_load(const std::string& path, Load& load);
  Resolution load(Load& run, const HostLoad* host);
  void host_prepare(Load& load, const HostLoad* host);
  void rtld_prepare(Load& load);
  bool need_load(Load& load, std::size_t loader, const std::string& need);
  // A need met already: a name loaded, one the host has loaded, the loader's
  // own; or, found, a file the load or the host holds under another name.
  bool name_known(Load& load, std::size_t loader, const std::string& name);
  bool file_known(Load& load, std::size_t loader, const std::string& name, const Candidate& found);
  // The loader itself joins the load, brought in by `loader`'s need `name`.
  void rtld_take(Load& load, std::size_t loader, const std::string& name);
  void host_reuse(Load& load, std::size_t loader, const std::string& name, std::size_t index);
  Search library_search(Load& load, std::size_t loader, const std::string& name);
  bool attempt(Load& load, Search& search, const std::string& file);
  bool dir_search(Load& load, Search& search, const std::string& dir, const std::string& name);
  bool dirs_search(Load& load, Search& search, const std::vector<std::string>& dirs,
                   const std::string& name);
  bool rpath_search(Load& load, Search& search, std::size_t loader, const std::string& name);
  bool cache_search(Load& load, Search& search, std::size_t loader, const std::string& name);
  void missing_report(Load& load, const Search& search, std::size_t loader,
                      const std::string& name);
  // An object the load holds, found as `name` at `realname`.
  static Loaded loaded_of(const std::string& realname, const std::string& name, Candidate& file);
  void loaded_add(Load& load, const std::string& realname, const std::string& name, Candidate& file,
                  int loader);
  void loaded_push(Load& load, Loaded object);
  void versions_check(const Load& load, Resolution& result) const;
  // One version need of `object`, then its own version tables, as the loader
  // checks them; false when the load stops there (why in `result`).
  static bool need_check(const Load& load, const Loaded& object, const ElfVersionNeed& need,
                         Resolution& result);
  static bool own_versions_check(const Loaded& object, Resolution& result);

  LoaderHost host_;
  std::optional<std::string> ld_library_path_;
  std::string cache_path_;
  bool cache_read_ = false;
  std::optional<LdCache> cache_;
  std::map<std::string, std::unique_ptr<Candidate>> candidates_;
  std::size_t held_ = 0;  // about the bytes `candidates_` holds
};
