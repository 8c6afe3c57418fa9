#include "elf/library_resolver.h"

#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "elf/dst_expand.h"

namespace {

// EI_ABIVERSION values this loader takes with ELFOSABI_GNU (LIBC_ABI_MAX:
// unique symbols, IFUNC, absolute symbols).
constexpr unsigned char kAbiVersionEnd = 4;

constexpr char kLoaderPath[] = "/lib64/ld-linux-x86-64.so.2";
// Needs and files one resolve may go through before the object is taken for
// damage: a real load goes through a few thousand at most.
constexpr std::size_t kStepLimit = 30000;
// Bytes the files read for one resolve may hold before it is refused, and
// those kept from earlier resolves before they are forgotten (read again
// when needed): a scan's memory stays bounded however many files it meets.
constexpr std::size_t kHeldLimit = 24u << 20;
constexpr std::size_t kKeptLimit = 8u << 20;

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

std::string not_found_words(const std::string& name) {
  return name + ": cannot open shared object file: No such file or directory";
}

// Machines by the name people know them by; "" for the others.
std::string machine_name(std::uint16_t machine) {
  switch (machine) {
    case 2:
      return "SPARC";
    case 3:
      return "32-bit x86 (i386)";
    case 8:
      return "MIPS";
    case 20:
      return "32-bit PowerPC";
    case 21:
      return "64-bit PowerPC (ppc64)";
    case 22:
      return "IBM Z (s390x)";
    case 40:
      return "32-bit ARM";
    case 43:
      return "64-bit SPARC";
    case 50:
      return "Itanium (ia64)";
    case EM_X86_64:
      return "x86-64";
    case 183:
      return "64-bit ARM (aarch64)";
    case 243:
      return "RISC-V";
    case 258:
      return "LoongArch";
  }
  return "";
}

// Why a file of another kind is not for this machine, in words for people.
std::string class_words(unsigned char elf_class) {
  if (elf_class == ELFCLASS32) return "built for a 32-bit system, not for this 64-bit one";
  return "built for an unknown ELF class (" + std::to_string(elf_class) +
         "), not for this 64-bit system";
}

std::string byte_order_words(unsigned char data) {
  if (data == ELFDATA2MSB)
    return "built for a big-endian machine, not for this little-endian x86-64 one";
  return "built for an unknown byte order (" + std::to_string(data) +
         "), not for this little-endian x86-64 machine";
}

std::string machine_words(std::uint16_t machine) {
  const std::string name = machine_name(machine);
  return "built for " +
         (name.empty() ? "an unknown machine (e_machine " + std::to_string(machine) + ")" : name) +
         ", not for this x86-64 machine";
}

// A load that goes through more needs and files, or holds more of their
// bytes, than any real one; the words say which.
struct LoadRefused {
  std::string words;
};

// A DT_RUNPATH, even an empty one, makes the loader skip every DT_RPATH for
// the needs of its object.
bool rpath_inherits(const ElfObject& object) {
  return !object.runpath;
}

// About what a file's facts take in memory.
std::size_t object_weight(const ElfObject& object) {
  constexpr std::size_t kText = 32;  // a string's own size
  std::size_t weight = sizeof object;
  for (const std::string& name : object.needed) weight += kText + name.size();
  for (const auto* text : {&object.soname, &object.runpath, &object.rpath})
    if (*text) weight += (*text)->size();
  for (const ElfVersionNeed& need : object.version_needs)
    weight += sizeof need + need.file.size() + need.version.size();
  for (const ElfVersionDefinition& definition : object.version_definitions)
    weight += sizeof definition + definition.name.size();
  return weight;
}

}  // namespace

static std::string too_many_steps() {
  return "too many libraries and files to try (more than " + std::to_string(kStepLimit) + ")";
}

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

// What the loader makes of one file it tries, found once per path.
struct LibraryResolver::Candidate {
  enum Kind {
    kAbsent,      // not there: the search goes on
    kOtherClass,  // another class: skipped, the search goes on
    kOtherMachine,  // another machine: skipped as well, but the loader names no class
    kFatal,       // there but not loadable: the load fails
    kGood,
  } kind = kAbsent;
  LoadProblem problem = LoadProblem::kNone;  // as the object of a check
  std::string words;                         // the loader's words after "path: "
  int error = 0;                             // why it could not be opened
  std::shared_ptr<const ElfObject> object;
  dev_t dev = 0;
  ino_t ino = 0;
  // Its search lists, expanded against its own $ORIGIN when first needed.
  std::optional<std::vector<std::string>> rpath_dirs, runpath_dirs;
};

// One object of the load.
struct LibraryResolver::Loaded {
  std::string realname;
  std::vector<std::string> names;  // the names it was reached by
  std::shared_ptr<const ElfObject> object;
  dev_t dev = 0;
  ino_t ino = 0;
  Candidate* file = nullptr;  // its file as tried, when this resolve read it
  std::string origin;
  int loader = -1;  // the object whose need brought it in
  bool from_host = false;
  // Its search lists, expanded once, when it has no file of this resolve.
  std::optional<std::vector<std::string>> rpath_dirs, runpath_dirs;
};

// One resolve: the objects loaded so far, found by name and by file, and
// those of the host, found the same way.
struct LibraryResolver::Load {
  const HostLoad* host = nullptr;
  Resolution result;
  std::vector<Loaded> loaded;
  std::optional<Loaded> rtld;  // the loader itself, until a need reaches it
  std::unordered_map<std::string, std::size_t> by_name;  // the first object reached by a name
  std::unordered_set<std::string> sonames;
  std::map<std::pair<dev_t, ino_t>, std::size_t> by_file;
  std::unordered_map<std::string, std::size_t> host_by_name;  // by name or SONAME
  std::map<std::pair<dev_t, ino_t>, std::size_t> host_by_file;
  std::vector<std::string> ld_library_dirs;
  std::vector<std::string> host_rpath_dirs;
  std::size_t steps = 0;  // needs and files gone through
};

// The search for one need.
struct LibraryResolver::Search {
  std::string realname;
  Candidate* found = nullptr;
  bool other_class = false;
  bool tried_any = false;
  std::string unusual;  // the last reason other than absence a file could not be opened
};

LibraryResolver::LibraryResolver(LoaderHost host, std::optional<std::string> ld_library_path,
                                 std::string cache_path)
    : host_(std::move(host)),
      ld_library_path_(std::move(ld_library_path)),
      cache_path_(std::move(cache_path)) {}

LibraryResolver::~LibraryResolver() = default;

LibraryResolver::Candidate& LibraryResolver::candidate_check(const std::string& path) {
  auto known = candidates_.find(path);
  if (known != candidates_.end()) return *known->second;
  auto candidate = std::make_unique<Candidate>();
  Candidate& c = *candidate;
  int error = 0;
  struct stat status;
  const std::unique_ptr<ElfFileBytes> bytes = elf_file_open(path, error, &status);
  if (!bytes) {
    c.error = error;
    if (error == EISDIR || error == ENODEV) {
      c.kind = Candidate::kFatal;
      c.problem = LoadProblem::kUnreadable;
      c.words = error == EISDIR ? "cannot read file data: Is a directory" : "not a regular file";
    } else {
      c.kind = Candidate::kAbsent;
      c.problem = error == ENOENT || error == ENOTDIR ? LoadProblem::kMissing
                                                      : LoadProblem::kUnreadable;
      c.words = std::string("cannot open shared object file: ") + std::strerror(error);
    }
    held_ += path.size() + c.words.size() + sizeof c;
    return *candidates_.emplace(path, std::move(candidate)).first->second;
  }
  c.dev = status.st_dev;
  c.ino = status.st_ino;
  c.kind = Candidate::kFatal;
  try {
    const ElfHeader header = elf_header_read(*bytes);
    if (header.elf_class != ELFCLASS64) {
      c.kind = Candidate::kOtherClass;
      c.problem = LoadProblem::kOtherMachine;
      c.words = class_words(header.elf_class);
    } else if (header.data != ELFDATA2LSB) {
      c.problem = LoadProblem::kOtherMachine;
      c.words = byte_order_words(header.data);
    } else if (header.ident_version != EV_CURRENT) {
      c.problem = LoadProblem::kNotElf;
      c.words = "ELF file version ident does not match current one";
    } else if (header.osabi != ELFOSABI_SYSV && header.osabi != ELFOSABI_GNU) {
      c.problem = LoadProblem::kOtherMachine;
      c.words = "ELF file OS ABI invalid";
    } else if (header.abi_version != 0 &&
               !(header.osabi == ELFOSABI_GNU && header.abi_version < kAbiVersionEnd)) {
      c.problem = LoadProblem::kOtherMachine;
      c.words = "ELF file ABI version invalid";
    } else if (!header.padding_zero) {
      c.problem = LoadProblem::kNotElf;
      c.words = "nonzero padding in e_ident";
    } else if (header.version != EV_CURRENT) {
      c.problem = LoadProblem::kNotElf;
      c.words = "ELF file version does not match current one";
    } else if (header.machine != EM_X86_64) {
      c.kind = Candidate::kOtherMachine;
      c.problem = LoadProblem::kOtherMachine;
      c.words = machine_words(header.machine);
    } else if (header.type != ET_DYN && header.type != ET_EXEC) {
      c.problem = LoadProblem::kNotElf;
      c.words = "only ET_DYN and ET_EXEC can be loaded";
    } else {
      ElfObject object = elf_object_read(*bytes);
      try {
        object.segments = elf_segment_facts_read(*bytes);
      } catch (const ElfReadError& e) {
        object.segments_error = e.what();
      }
      c.object = std::make_shared<const ElfObject>(std::move(object));
      c.kind = Candidate::kGood;
    }
  } catch (const ElfReadError& e) {
    const std::string what = e.what();
    c.problem = what == "invalid ELF header" || what == "file too short" ? LoadProblem::kNotElf
                                                                          : LoadProblem::kUnreadable;
    c.words = what;
    if (e.kind == ElfReadError::kLoaderCrash) {
      // A mapping the loader refuses comes before any read through it.
      c.problem = LoadProblem::kLoaderCrash;
      c.words = "the loader would crash on it: " + what;
      try {
        const ElfSegmentFacts segments = elf_segment_facts_read(*bytes);
        if (!segments.map_refusal.empty()) {
          c.problem = LoadProblem::kUnreadable;
          c.words = segments.map_refusal;
        }
      } catch (const ElfReadError&) {
      }
    }
  }
  held_ += path.size() + c.words.size() + sizeof c + (c.object ? object_weight(*c.object) : 0);
  if (held_ > kKeptLimit + kHeldLimit)
    throw LoadRefused{"its libraries hold more names than any real load (over " +
                      std::to_string(kHeldLimit >> 20) + " MiB)"};
  return *candidates_.emplace(path, std::move(candidate)).first->second;
}

const LdCache* LibraryResolver::cache() {
  if (!cache_read_) {
    cache_ = ld_cache_read(cache_path_);
    cache_read_ = true;
  }
  return cache_ ? &*cache_ : nullptr;
}

std::vector<std::string> LibraryResolver::dirs_expand(const std::string& list,
                                                      const char* separators,
                                                      const std::string& origin) const {
  const DstValues values{&origin, &host_.platform, &host_.lib};
  std::vector<std::string> dirs;
  std::unordered_set<std::string> seen;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find_first_of(separators, start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    start = end + 1;
    if (!dir.empty()) {
      const std::optional<std::string> expanded = dst_expand(dir, values);
      if (!expanded || expanded->empty()) continue;
      dir = *expanded;
      while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      if (dir.back() != '/') dir += '/';
    }
    if (seen.insert(dir).second) dirs.push_back(dir);
  }
  return dirs;
}

const std::vector<std::string>& LibraryResolver::rpath_dirs(Loaded& object) {
  auto& dirs = object.file ? object.file->rpath_dirs : object.rpath_dirs;
  if (!dirs) dirs = dirs_expand(*object.object->rpath, ":", object.origin);
  return *dirs;
}

const std::vector<std::string>& LibraryResolver::runpath_dirs(Loaded& object) {
  auto& dirs = object.file ? object.file->runpath_dirs : object.runpath_dirs;
  if (!dirs) dirs = dirs_expand(*object.object->runpath, ":", object.origin);
  return *dirs;
}

Resolution LibraryResolver::resolve(const std::string& path, const HostLoad* host) {
  if (held_ > kKeptLimit) {
    candidates_.clear();
    held_ = 0;
  }
  Load run;
  try {
    // The object itself must be there, readable and of this machine.
    if (!root_load(path, run)) return run.result;
  } catch (const LoadRefused& refusal) {
    return refused(path, refusal.words);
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
  } catch (const LoadRefused& refusal) {
    return refused(run.loaded[0].realname, refusal.words);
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
  } catch (const LoadRefused&) {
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
  if (++load.steps > kStepLimit) throw LoadRefused{too_many_steps()};
  const DstValues values{&load.loaded[loader].origin, &host_.platform, &host_.lib};
  const std::string name = dst_expand(need, values).value_or(need);
  // A name already loaded, as named or by its soname, is that object.
  if (load.by_name.count(name) || load.sonames.count(name)) return true;
  // What the host has loaded already is reused by name or SONAME.
  const auto in_host = load.host_by_name.find(name);
  if (in_host != load.host_by_name.end()) {
    host_reuse(load, loader, name, in_host->second);
    return true;
  }
  Loaded* rtld = load.rtld ? &*load.rtld : nullptr;
  const auto rtld_named = [&] {
    for (const std::string& known : rtld->names)
      if (known == name) return true;
    return false;
  };
  const auto rtld_take = [&] {
    load.result.libraries.push_back({name, rtld->realname, load.loaded[loader].realname});
    rtld->loader = static_cast<int>(loader);
    Loaded taken = std::move(*rtld);
    load.rtld.reset();
    loaded_push(load, std::move(taken));
  };
  if (rtld && rtld_named()) {
    rtld_take();
    return true;
  }
  const Search search = library_search(load, loader, name);
  if (!search.found || search.found->kind != Candidate::kGood) {
    missing_report(load, search, loader, name);
    return false;
  }
  // The same file under another name is the same object.
  const auto same = load.by_file.find({search.found->dev, search.found->ino});
  if (same != load.by_file.end()) {
    load.loaded[same->second].names.push_back(name);
    load.by_name.emplace(name, same->second);
  }
  if (rtld && rtld->dev == search.found->dev && rtld->ino == search.found->ino) {
    rtld->names.push_back(name);
    rtld_take();
    return true;
  }
  if (same != load.by_file.end()) return true;
  // So is a file the host has loaded.
  const auto host_same = load.host_by_file.find({search.found->dev, search.found->ino});
  if (host_same != load.host_by_file.end()) {
    host_reuse(load, loader, name, host_same->second);
    return true;
  }
  load.result.libraries.push_back({name, search.realname, load.loaded[loader].realname});
  loaded_add(load, search.realname, name, *search.found, static_cast<int>(loader));
  return true;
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

LibraryResolver::Search LibraryResolver::library_search(Load& load, std::size_t loader,
                                                        const std::string& name) {
  Search search;
  // A name with a slash is a path: opened as it stands, searched nowhere.
  if (name.find('/') != std::string::npos) {
    attempt(load, search, name);
    return search;
  }
  Loaded& object = load.loaded[loader];
  // DT_RPATH of the object and of those that brought it in, then of the
  // host executable, unless the object has DT_RUNPATH.
  if (rpath_search(load, search, loader, name)) return search;
  // LD_LIBRARY_PATH.
  if (dirs_search(load, search, load.ld_library_dirs, name)) return search;
  // DT_RUNPATH of the object itself.
  if (object.object->runpath && dirs_search(load, search, runpath_dirs(object), name))
    return search;
  // The loader's cache.
  if (cache_search(load, search, loader, name)) return search;
  // The system's default folders, unless the object says DF_1_NODEFLIB.
  if ((object.object->flags_1 & DF_1_NODEFLIB) == 0)
    dirs_search(load, search, host_.default_dirs, name);
  return search;
}

bool LibraryResolver::attempt(Load& load, Search& search, const std::string& file) {
  if (++load.steps > kStepLimit) throw LoadRefused{too_many_steps()};
  search.tried_any = true;
  Candidate& tried = candidate_check(file);
  if (tried.kind == Candidate::kAbsent) {
    if (tried.error != ENOENT && tried.error != ENOTDIR) search.unusual = tried.words;
    return false;
  }
  if (tried.kind == Candidate::kOtherMachine) return false;
  if (tried.kind == Candidate::kOtherClass) {
    search.other_class = true;
    return false;
  }
  search.realname = file;
  search.found = &tried;
  return true;
}

bool LibraryResolver::dir_search(Load& load, Search& search, const std::string& dir,
                                 const std::string& name) {
  for (const std::string& sub : host_.hwcaps_subdirs)
    if (attempt(load, search, dir + "glibc-hwcaps/" + sub + "/" + name)) return true;
  for (const std::string& sub : host_.legacy_subdirs)
    if (attempt(load, search, dir + sub + name)) return true;
  return false;
}

bool LibraryResolver::dirs_search(Load& load, Search& search, const std::vector<std::string>& dirs,
                                  const std::string& name) {
  for (const std::string& dir : dirs)
    if (dir_search(load, search, dir, name)) return true;
  return false;
}

bool LibraryResolver::rpath_search(Load& load, Search& search, std::size_t loader,
                                   const std::string& name) {
  if (!rpath_inherits(*load.loaded[loader].object)) return false;
  for (int l = static_cast<int>(loader); l >= 0; l = load.loaded[l].loader) {
    Loaded& object = load.loaded[l];
    if (object.object->rpath && dirs_search(load, search, rpath_dirs(object), name)) return true;
  }
  return dirs_search(load, search, load.host_rpath_dirs, name);
}

bool LibraryResolver::cache_search(Load& load, Search& search, std::size_t loader,
                                   const std::string& name) {
  if (!cache()) return false;
  const std::optional<std::string> cached = ld_cache_lookup(*cache(), name, host_.hwcaps_subdirs);
  if (!cached) return false;
  // DF_1_NODEFLIB also refuses what the cache names in a default folder.
  if ((load.loaded[loader].object->flags_1 & DF_1_NODEFLIB) != 0)
    for (const std::string& dir : host_.default_dirs)
      if (cached->compare(0, dir.size(), dir) == 0) return false;
  return attempt(load, search, *cached);
}

void LibraryResolver::missing_report(Load& load, const Search& search, std::size_t loader,
                                     const std::string& name) {
  Resolution& result = load.result;
  const Loaded& object = load.loaded[loader];
  result.problem = LoadProblem::kMissingLibrary;
  if (search.found)
    result.detail = search.realname + ": " + search.found->words;
  else if (search.other_class)
    result.detail = name + ": " + class_words(ELFCLASS32);
  else if (!search.unusual.empty())
    // A file there that could not be opened says why, not that nothing is there.
    result.detail = name + ": " + search.unusual;
  else if (search.tried_any)
    result.detail = not_found_words(name);
  else
    // With no file tried, the loader has no reason to give.
    result.detail = name + ": cannot open shared object file";
  result.detail += " (needed by " + object.realname + ")";
  result.libraries.push_back({name, "", object.realname});
  result.missing_library = name;
}

void LibraryResolver::versions_check(const Load& load, Resolution& result) const {
  const auto crash = [&result](const std::string& path, const std::string& why) {
    result.problem = LoadProblem::kLoaderCrash;
    result.detail = path + ": the loader would crash on it: " + why;
  };
  for (const Loaded& object : load.loaded) {
    // The host's objects passed this check when the host started.
    if (object.from_host) continue;
    for (const ElfVersionNeed& need : object.object->version_needs) {
      const auto named = load.by_name.find(need.file);
      const Loaded* library = named == load.by_name.end() ? nullptr : &load.loaded[named->second];
      // The program itself goes by the empty name, and is built without versions here.
      if (!library && need.file.empty()) continue;
      // A file no object of the process goes by: the loader asserts it never is.
      if (!library) {
        result.problem = LoadProblem::kLoaderCrash;
        result.detail = object.realname +
                        ": the loader would crash on it: Inconsistency detected by ld.so: "
                        "_dl_check_map_versions: Assertion `needed != NULL' failed! (it needs "
                        "versions of " + need.file + ", which nothing loaded is)";
        return;
      }
      // A library without version definitions was built without versions: the
      // loader accepts it.
      const ElfObject& defining = *library->object;
      if (defining.version_definitions.empty() && defining.definitions_fault.empty()) continue;
      // The loader reads the definitions in order up to the one needed, and
      // the names only of those with the hash it seeks.
      bool defined = false;
      for (const ElfVersionDefinition& definition : defining.version_definitions) {
        if (definition.record_version != 1) {
          result.problem = LoadProblem::kUnreadable;
          result.detail = library->realname + ": unsupported version " +
                          std::to_string(definition.record_version) + " of Verdef record";
          return;
        }
        if (definition.hash != need.hash) continue;
        const std::string& fault =
            !definition.aux_fault.empty() ? definition.aux_fault : definition.name_fault;
        if (!fault.empty()) return crash(library->realname, fault);
        if (!need.name_fault.empty()) return crash(object.realname, need.name_fault);
        defined = definition.name == need.version;
        if (defined) break;
      }
      if (!defined && !defining.definitions_fault.empty())
        return crash(library->realname, defining.definitions_fault);
      if (defined || need.weak) continue;
      // The loader's message names the version it did not find.
      if (!need.name_fault.empty()) return crash(object.realname, need.name_fault);
      result.problem = LoadProblem::kMissingVersion;
      result.detail = library->realname + ": version `" + need.version +
                      "' not found (required by " + object.realname + ")";
      result.missing_library = need.file;
      result.missing_version = need.version;
      result.version_library = library->object;
      result.version_library_path = library->realname;
      return;
    }
    // Then it walks the rest of its needs and its own definitions, reading
    // the name of each but the base one.
    const ElfObject& own = *object.object;
    if (!own.needs_fault.empty()) return crash(object.realname, own.needs_fault);
    if (!own.definitions_fault.empty()) return crash(object.realname, own.definitions_fault);
    // With any version index above 0 it makes its table of versions, and
    // takes DT_VERSYM's address for it, there or not.
    std::uint16_t high = 0;
    for (const ElfVersionNeed& need : own.version_needs)
      high = std::max<std::uint16_t>(high, need.index & kVersymIndex);
    for (const ElfVersionDefinition& definition : own.version_definitions)
      high = std::max<std::uint16_t>(high, definition.index & kVersymIndex);
    if (high > 0 && own.symbols.versym == 0)
      return crash(object.realname,
                   "it has version tables but no DT_VERSYM: the loader reads its address "
                   "through a null pointer");
    for (const ElfVersionDefinition& definition : own.version_definitions)
      if (!definition.base && !definition.aux_fault.empty())
        return crash(object.realname, definition.aux_fault);
  }
}
