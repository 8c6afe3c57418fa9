#include "elf/library_resolver.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "elf/dst_expand.h"
#include "elf/library_load.h"

namespace {

constexpr char kLoaderPath[] = "/lib64/ld-linux-x86-64.so.2";

// The folder the loader takes as an object's $ORIGIN: its path as found,
// made absolute against the working folder, up to its last "/".
std::string origin_of(const std::string& realname) {
  std::string path = realname;
  if (path.empty() || path[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return {};
    path = std::string(cwd) + "/" + path;
  }
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The loader would crash on the object at `path`: the load stops (false).
bool crash_report(Resolution& result, const std::string& path, const std::string& why) {
  result.problem = LoadProblem::kLoaderCrash;
  result.detail = path + ": the loader would crash on it: " + why;
  return false;
}

}  // namespace

const char* load_problem_text(LoadProblem problem) {
  switch (problem) {
    case LoadProblem::kNone: return "";
    case LoadProblem::kMissing: return "missing";
    case LoadProblem::kUnreadable: return "unreadable";
    case LoadProblem::kNotElf: return "not-elf";
    case LoadProblem::kOtherMachine: return "other-machine";
    case LoadProblem::kMissingLibrary: return "missing-library";
    case LoadProblem::kMissingVersion: return "missing-version";
    case LoadProblem::kNoEntryPoint: return "no-entry-point";
    case LoadProblem::kUndefinedSymbol: return "undefined-symbol";
    case LoadProblem::kCpuLevel: return "cpu-level";
    case LoadProblem::kStaticTls: return "static-tls";
    case LoadProblem::kLoaderCrash: return "loader-crash";
    case LoadProblem::kOverBudget: return "over-budget";
  }
  return "";
}

void LibraryResolver::Load::step_take() {
  if (++steps > kStepLimit)
    throw ElfReadError(
        "too many libraries and files to try (more than " + std::to_string(kStepLimit) + ")",
        ElfReadError::kOverBudget);
}

LibraryResolver::LibraryResolver(LoaderHost host, std::optional<std::string> ld_library_path,
                                 std::string cache_path)
    : host_(std::move(host)),
      ld_library_path_(std::move(ld_library_path)),
      cache_path_(std::move(cache_path)) {}

LibraryResolver::~LibraryResolver() = default;

Resolution LibraryResolver::resolve(const std::string& path, const HostLoad* host) {
  if (held_ > kKeptLimit) {
    candidates_.clear();
    held_ = 0;
  }
  Load run;
  try {
    // The object itself must be there, readable and of this machine.
    if (!root_load(path, run)) return run.result;
  } catch (const ElfReadError& refusal) {
    if (refusal.kind != ElfReadError::kOverBudget) throw;
    return refused(path, refusal.what());
  }
  return load(run, host);
}

HostLoad LibraryResolver::host_load(const std::string& path, Resolution& problem) {
  problem = resolve(path);
  HostLoad host;
  host.executable = path;
  host.objects = problem.objects;
  host.origin = origin_of(path);
  if (problem.object && !problem.object->runpath) host.rpath = problem.object->rpath;
  return host;
}

HostLoad LibraryResolver::model_host_load() {
  // What a C++ program links, in the linker's order; a library this system
  // lacks is left out, and the host has loaded the others.
  std::vector<std::string> needed = {"libstdc++.so.6", "libm.so.6", "libgcc_s.so.1", "libc.so.6"};
  const std::string origin = origin_of(".");
  Resolution resolution;
  for (;;) {
    auto program = std::make_shared<ElfObject>();
    program->needed = needed;
    Load run;
    Loaded root;
    root.object = program;
    root.origin = origin;
    run.loaded.push_back(std::move(root));
    if (ld_library_path_) run.ld_library_dirs = dirs_expand(*ld_library_path_, ":;", origin);
    resolution = load(run, nullptr);
    const auto missing = std::find(needed.begin(), needed.end(), resolution.missing_library);
    if (resolution.problem != LoadProblem::kMissingLibrary || missing == needed.end()) break;
    needed.erase(missing);
  }
  HostLoad host;
  host.origin = origin;
  // The program itself defines nothing for its plug-ins.
  if (!resolution.objects.empty())
    host.objects.assign(resolution.objects.begin() + 1, resolution.objects.end());
  return host;
}

Resolution LibraryResolver::refused(const std::string& path, const std::string& words) {
  Resolution out;
  out.problem = LoadProblem::kUnreadable;
  out.detail = path + ": " + words;
  return out;
}

Resolution LibraryResolver::load(Load& run, const HostLoad* host) {
  try {
    // What the host has loaded, found by name, SONAME and file.
    host_prepare(run, host);
    // The loader is there before any need: needs of its name or file come to it.
    rtld_prepare(run);
    // Breadth first: each object's needs in order, each library loaded once.
    for (std::size_t i = 0; i < run.loaded.size(); ++i) {
      const std::vector<std::string>& needs = run.loaded[i].object->needed;
      for (const std::string& need : needs)
        if (!need_load(run, i, need)) return run.result;
    }
  } catch (const ElfReadError& refusal) {
    if (refusal.kind != ElfReadError::kOverBudget) throw;
    return refused(run.loaded[0].realname, refusal.what());
  }
  // Every version an object needs is defined by the library that provides it.
  versions_check(run, run.result);
  for (const Loaded& object : run.loaded)
    run.result.objects.push_back(
        {object.realname, object.names, object.object, object.dev, object.ino, object.from_host});
  return run.result;
}

bool LibraryResolver::rpath_inherited(const std::string& path, const std::string& name) {
  try {
    const Candidate& object = candidate_check(path);
    if (object.kind != Candidate::kGood || !rpath_inherits(*object.object)) return false;
    for (const std::string& need : object.object->needed)
      if (need == name) return true;
  } catch (const ElfReadError& refusal) {
    if (refusal.kind != ElfReadError::kOverBudget) throw;
  }
  return false;
}

bool LibraryResolver::root_load(const std::string& path, Load& load) {
  Candidate& root = candidate_check(path);
  if (root.kind != Candidate::kGood) {
    load.result.problem = root.problem;
    load.result.detail = path + ": " + root.words;
    return false;
  }
  load.result.object = root.object;
  loaded_add(load, path, path, root, -1);
  if (ld_library_path_)
    load.ld_library_dirs = dirs_expand(*ld_library_path_, ":;", load.loaded[0].origin);
  return true;
}

void LibraryResolver::host_prepare(Load& load, const HostLoad* host) {
  load.host = host;
  if (!host) return;
  for (std::size_t i = 0; i < host->objects.size(); ++i) {
    const LoadedObject& object = host->objects[i];
    for (const std::string& name : object.names) load.host_by_name.emplace(name, i);
    if (object.object->soname) load.host_by_name.emplace(*object.object->soname, i);
    load.host_by_file.emplace(std::make_pair(object.dev, object.ino), i);
  }
  if (host->rpath) load.host_rpath_dirs = dirs_expand(*host->rpath, ":", host->origin);
}

void LibraryResolver::rtld_prepare(Load& load) {
  Candidate& self = candidate_check(kLoaderPath);
  if (self.kind != Candidate::kGood) return;
  Loaded rtld = loaded_of(kLoaderPath, kLoaderPath, self);
  if (self.object->soname) rtld.names.push_back(*self.object->soname);
  load.rtld = std::move(rtld);
}

bool LibraryResolver::need_load(Load& load, std::size_t loader, const std::string& need) {
  load.step_take();
  const DstValues values{&load.loaded[loader].origin, &host_.platform, &host_.lib};
  const std::string name = dst_expand(need, values).value_or(need);
  if (name_known(load, loader, name)) return true;
  const Search search = library_search(load, loader, name);
  if (!search.found || search.found->kind != Candidate::kGood) {
    missing_report(load, search, loader, name);
    return false;
  }
  if (file_known(load, loader, name, *search.found)) return true;
  load.result.libraries.push_back({name, search.realname, load.loaded[loader].realname});
  loaded_add(load, search.realname, name, *search.found, static_cast<int>(loader));
  return true;
}

bool LibraryResolver::name_known(Load& load, std::size_t loader, const std::string& name) {
  // A name already loaded, as named or by its soname, is that object.
  if (load.by_name.count(name) || load.sonames.count(name)) return true;
  // What the host has loaded already is reused by name or SONAME.
  const auto in_host = load.host_by_name.find(name);
  if (in_host != load.host_by_name.end()) {
    host_reuse(load, loader, name, in_host->second);
    return true;
  }
  if (!load.rtld) return false;
  for (const std::string& known : load.rtld->names)
    if (known == name) {
      rtld_take(load, loader, name);
      return true;
    }
  return false;
}

bool LibraryResolver::file_known(Load& load, std::size_t loader, const std::string& name,
                                 const Candidate& found) {
  // The same file under another name is the same object.
  const auto same = load.by_file.find({found.dev, found.ino});
  if (same != load.by_file.end()) {
    load.loaded[same->second].names.push_back(name);
    load.by_name.emplace(name, same->second);
  }
  if (load.rtld && load.rtld->dev == found.dev && load.rtld->ino == found.ino) {
    load.rtld->names.push_back(name);
    rtld_take(load, loader, name);
    return true;
  }
  if (same != load.by_file.end()) return true;
  // So is a file the host has loaded.
  const auto host_same = load.host_by_file.find({found.dev, found.ino});
  if (host_same == load.host_by_file.end()) return false;
  host_reuse(load, loader, name, host_same->second);
  return true;
}

void LibraryResolver::rtld_take(Load& load, std::size_t loader, const std::string& name) {
  load.result.libraries.push_back({name, load.rtld->realname, load.loaded[loader].realname});
  load.rtld->loader = static_cast<int>(loader);
  Loaded taken = std::move(*load.rtld);
  load.rtld.reset();
  loaded_push(load, std::move(taken));
}

void LibraryResolver::host_reuse(Load& load, std::size_t loader, const std::string& name,
                                 std::size_t index) {
  const LoadedObject& object = load.host->objects[index];
  Loaded reused;
  reused.realname = object.path;
  reused.names = object.names;
  reused.names.push_back(name);
  reused.object = object.object;
  reused.dev = object.dev;
  reused.ino = object.ino;
  reused.origin = origin_of(object.path);
  reused.loader = static_cast<int>(loader);
  reused.from_host = true;
  load.result.libraries.push_back({name, object.path, load.loaded[loader].realname});
  loaded_push(load, std::move(reused));
}

LibraryResolver::Loaded LibraryResolver::loaded_of(const std::string& realname,
                                                   const std::string& name, Candidate& file) {
  Loaded loaded;
  loaded.realname = realname;
  loaded.names = {name};
  loaded.object = file.object;
  loaded.dev = file.dev;
  loaded.ino = file.ino;
  loaded.file = &file;
  loaded.origin = origin_of(realname);
  return loaded;
}

void LibraryResolver::loaded_add(Load& load, const std::string& realname, const std::string& name,
                                 Candidate& file, int loader) {
  Loaded added = loaded_of(realname, name, file);
  added.loader = loader;
  loaded_push(load, std::move(added));
}

void LibraryResolver::loaded_push(Load& load, Loaded object) {
  for (const std::string& known : object.names) load.by_name.emplace(known, load.loaded.size());
  if (object.object->soname) load.sonames.insert(*object.object->soname);
  load.by_file.emplace(std::make_pair(object.dev, object.ino), load.loaded.size());
  load.loaded.push_back(std::move(object));
}

void LibraryResolver::versions_check(const Load& load, Resolution& result) const {
  for (const Loaded& object : load.loaded) {
    // The host's objects passed this check when the host started.
    if (object.from_host) continue;
    for (const ElfVersionNeed& need : object.object->version_needs)
      if (!need_check(load, object, need, result)) return;
    if (!own_versions_check(object, result)) return;
  }
}

bool LibraryResolver::need_check(const Load& load, const Loaded& object, const ElfVersionNeed& need,
                                 Resolution& result) {
  const auto named = load.by_name.find(need.file);
  const Loaded* library = named == load.by_name.end() ? nullptr : &load.loaded[named->second];
  // The program itself goes by the empty name, and is built without versions here.
  if (!library && need.file.empty()) return true;
  // A file no object of the process goes by: the loader asserts it never is.
  if (!library)
    return crash_report(result, object.realname,
                        "Inconsistency detected by ld.so: _dl_check_map_versions: Assertion "
                        "`needed != NULL' failed! (it needs versions of " +
                            need.file + ", which nothing loaded is)");
  // A library without version definitions was built without versions: the
  // loader accepts it.
  const ElfObject& defining = *library->object;
  if (defining.version_definitions.empty() && defining.definitions_fault.empty()) return true;
  // The loader reads the definitions in order up to the one needed, and
  // the names only of those with the hash it seeks.
  bool defined = false;
  for (const ElfVersionDefinition& definition : defining.version_definitions) {
    if (definition.record_version != 1) {
      result.problem = LoadProblem::kUnreadable;
      result.detail = library->realname + ": unsupported version " +
                      std::to_string(definition.record_version) + " of Verdef record";
      return false;
    }
    if (definition.hash != need.hash) continue;
    const std::string& fault =
        !definition.aux_fault.empty() ? definition.aux_fault : definition.name_fault;
    if (!fault.empty()) return crash_report(result, library->realname, fault);
    if (!need.name_fault.empty()) return crash_report(result, object.realname, need.name_fault);
    defined = definition.name == need.version;
    if (defined) break;
  }
  if (!defined && !defining.definitions_fault.empty())
    return crash_report(result, library->realname, defining.definitions_fault);
  if (defined || need.weak) return true;
  // The loader's message names the version it did not find.
  if (!need.name_fault.empty()) return crash_report(result, object.realname, need.name_fault);
  result.problem = LoadProblem::kMissingVersion;
  result.detail = library->realname + ": version `" + need.version + "' not found (required by " +
                  object.realname + ")";
  result.missing_library = need.file;
  result.missing_version = need.version;
  result.version_library = library->object;
  result.version_library_path = library->realname;
  return false;
}

bool LibraryResolver::own_versions_check(const Loaded& object, Resolution& result) {
  // After its needs it walks the rest of them and its own definitions,
  // reading the name of each but the base one.
  const ElfObject& own = *object.object;
  if (!own.needs_fault.empty()) return crash_report(result, object.realname, own.needs_fault);
  if (!own.definitions_fault.empty())
    return crash_report(result, object.realname, own.definitions_fault);
  // With any version index above 0 it makes its table of versions, and
  // takes DT_VERSYM's address for it, there or not.
  std::uint16_t high = 0;
  for (const ElfVersionNeed& need : own.version_needs)
    high = std::max<std::uint16_t>(high, need.index & kVersymIndex);
  for (const ElfVersionDefinition& definition : own.version_definitions)
    high = std::max<std::uint16_t>(high, definition.index & kVersymIndex);
  if (high > 0 && own.symbols.versym == 0)
    return crash_report(result, object.realname,
                        "it has version tables but no DT_VERSYM: the loader reads its address "
                        "through a null pointer");
  for (const ElfVersionDefinition& definition : own.version_definitions)
    if (!definition.base && !definition.aux_fault.empty())
      return crash_report(result, object.realname, definition.aux_fault);
  return true;
}
