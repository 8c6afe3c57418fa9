#include "elf/library_resolver.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

constexpr char kLoaderPath[] = "/lib64/ld-linux-x86-64.so.2";

bool identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Length of the token `name` at `at` ("NAME" or "{NAME}", the bare form
// not followed by a character of an identifier); 0 when it is not there.
std::size_t token_length(const std::string& text, std::size_t at, const std::string& name) {
  const bool curly = at < text.size() && text[at] == '{';
  const std::size_t start = at + (curly ? 1 : 0);
  if (text.compare(start, name.size(), name) != 0) return 0;
  const std::size_t end = start + name.size();
  if (curly) return end < text.size() && text[end] == '}' ? name.size() + 2 : 0;
  if (end < text.size() && identifier_char(text[end])) return 0;
  return name.size();
}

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
  }
  return "";
}

// What the loader makes of one file it tries.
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
  std::shared_ptr<const ElfObject> object;
  dev_t dev = 0;
  ino_t ino = 0;
};

// One object of the load.
struct LibraryResolver::Loaded {
  std::string realname;
  std::vector<std::string> names;  // the names it was reached by
  std::shared_ptr<const ElfObject> object;
  std::string origin;
  int loader = -1;  // the object whose need brought it in
  dev_t dev = 0;
  ino_t ino = 0;
  bool from_host = false;
};

LibraryResolver::LibraryResolver(LoaderHost host, std::optional<std::string> ld_library_path,
                                 std::string cache_path)
    : host_(std::move(host)),
      ld_library_path_(std::move(ld_library_path)),
      cache_path_(std::move(cache_path)) {}

LibraryResolver::~LibraryResolver() = default;

const LibraryResolver::Candidate& LibraryResolver::candidate_check(const std::string& path) {
  auto known = candidates_.find(path);
  if (known != candidates_.end()) return *known->second;
  auto candidate = std::make_unique<Candidate>();
  Candidate& c = *candidate;
  int error = 0;
  struct stat status;
  const std::unique_ptr<ElfFileBytes> bytes = elf_file_open(path, error, &status);
  if (!bytes) {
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
    return *candidates_.emplace(path, std::move(candidate)).first->second;
  }
  c.dev = status.st_dev;
  c.ino = status.st_ino;
  c.kind = Candidate::kFatal;
  try {
    const ElfHeader header = elf_header_read(*bytes);
    if (header.elf_class != kElfClass64) {
      c.kind = Candidate::kOtherClass;
      c.problem = LoadProblem::kOtherMachine;
      c.words = "wrong ELF class: ELFCLASS32";
    } else if (header.data != kElfDataLittle) {
      c.problem = LoadProblem::kOtherMachine;
      c.words = "ELF file data encoding not little-endian";
    } else if (header.osabi != 0 && header.osabi != 3) {
      c.problem = LoadProblem::kOtherMachine;
      c.words = "ELF file OS ABI invalid";
    } else if (header.machine != kElfMachineX8664) {
      c.kind = Candidate::kOtherMachine;
      c.problem = LoadProblem::kOtherMachine;
      c.words = "wrong machine: e_machine " + std::to_string(header.machine) +
                ", not x86-64 (62)";
    } else if (header.type != kElfTypeDyn && header.type != kElfTypeExec) {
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
  }
  return *candidates_.emplace(path, std::move(candidate)).first->second;
}

const LdCache* LibraryResolver::cache() {
  if (!cache_read_) {
    cache_ = ld_cache_read(cache_path_);
    cache_read_ = true;
  }
  return cache_ ? &*cache_ : nullptr;
}

std::optional<std::string> LibraryResolver::dst_expand(const std::string& text,
                                                       const std::string& origin) const {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$') {
      out += text[i];
      continue;
    }
    const std::pair<const char*, const std::string*> tokens[] = {
        {"ORIGIN", &origin}, {"PLATFORM", &host_.platform}, {"LIB", &host_.lib}};
    bool replaced = false;
    for (const auto& [name, value] : tokens) {
      const std::size_t length = token_length(text, i + 1, name);
      if (length == 0) continue;
      if (value->empty()) return std::nullopt;
      out += *value;
      i += length;
      replaced = true;
      break;
    }
    if (!replaced) out += '$';
  }
  return out;
}

std::vector<std::string> LibraryResolver::dirs_expand(const std::string& list,
                                                      const char* separators,
                                                      const std::string& origin) const {
  std::vector<std::string> dirs;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find_first_of(separators, start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    start = end + 1;
    if (!dir.empty()) {
      const std::optional<std::string> expanded = dst_expand(dir, origin);
      if (!expanded || expanded->empty()) continue;
      dir = *expanded;
      while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      if (dir.back() != '/') dir += '/';
    }
    bool seen = false;
    for (const std::string& known : dirs) seen = seen || known == dir;
    if (!seen) dirs.push_back(dir);
  }
  return dirs;
}

Resolution LibraryResolver::resolve(const std::string& path, const HostLoad* host) {
  const Candidate& root = candidate_check(path);
  if (root.kind != Candidate::kGood) {
    Resolution result;
    result.problem = root.problem;
    result.detail = path + ": " + root.words;
    return result;
  }
  Resolution result =
      load({{path, {path}, root.object, origin_of(path), -1, root.dev, root.ino}}, host);
  result.object = root.object;
  return result;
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
  auto program = std::make_shared<ElfObject>();
  program->needed = {"libc.so.6"};
  const std::string origin = origin_of(".");
  Resolution resolution = load({{"", {}, program, origin, -1, 0, 0}}, nullptr);
  HostLoad host;
  host.origin = origin;
  // The program itself defines nothing for its plug-ins.
  if (!resolution.objects.empty())
    host.objects.assign(resolution.objects.begin() + 1, resolution.objects.end());
  return host;
}

Resolution LibraryResolver::load(std::vector<Loaded> loaded, const HostLoad* host) {
  Resolution result;
  // The loader itself is there before any need: needs of its name or its
  // file come to it.
  std::optional<Loaded> rtld;
  {
    const Candidate& self = candidate_check(kLoaderPath);
    if (self.kind == Candidate::kGood) {
      rtld = Loaded{kLoaderPath, {kLoaderPath}, self.object, origin_of(kLoaderPath), -1,
                    self.dev, self.ino};
      if (self.object->soname) rtld->names.push_back(*self.object->soname);
    }
  }
  const auto name_matches = [](const Loaded& object, const std::string& name) {
    for (const std::string& known : object.names)
      if (known == name) return true;
    return object.object->soname && *object.object->soname == name;
  };

  for (std::size_t i = 0; i < loaded.size(); ++i) {
    const std::vector<std::string> needs = loaded[i].object->needed;
    for (const std::string& need : needs) {
      const Loaded& loader = loaded[i];
      const std::optional<std::string> expanded = dst_expand(need, loader.origin);
      const std::string name = expanded.value_or(need);
      bool known = false;
      for (Loaded& object : loaded)
        if (name_matches(object, name)) known = true;
      if (known) continue;
      // What the host has loaded already is reused by name or SONAME.
      const auto reuse = [&](const LoadedObject& object) {
        Loaded reused{object.path, object.names, object.object, origin_of(object.path),
                      static_cast<int>(i), object.dev, object.ino, true};
        reused.names.push_back(name);
        result.libraries.push_back({name, object.path, loader.realname});
        loaded.push_back(std::move(reused));
      };
      const LoadedObject* in_host = nullptr;
      if (host)
        for (const LoadedObject& object : host->objects) {
          for (const std::string& known_name : object.names)
            if (known_name == name) in_host = &object;
          if (!in_host && object.object->soname && *object.object->soname == name) in_host = &object;
          if (in_host) break;
        }
      if (in_host) {
        reuse(*in_host);
        continue;
      }
      if (rtld && name_matches(*rtld, name)) {
        result.libraries.push_back({name, rtld->realname, loader.realname});
        rtld->loader = static_cast<int>(i);
        loaded.push_back(std::move(*rtld));
        rtld.reset();
        continue;
      }

      std::string realname;
      const Candidate* candidate = nullptr;
      bool other_class = false;
      bool tried_any = false;
      // Tries one file; true when the search ends there (found or failed).
      const auto attempt = [&](const std::string& file) {
        tried_any = true;
        const Candidate& tried = candidate_check(file);
        if (tried.kind == Candidate::kAbsent || tried.kind == Candidate::kOtherMachine) return false;
        if (tried.kind == Candidate::kOtherClass) {
          other_class = true;
          return false;
        }
        realname = file;
        candidate = &tried;
        return true;
      };
      const auto try_dir = [&](const std::string& dir) {
        for (const std::string& sub : host_.hwcaps_subdirs)
          if (attempt(dir + "glibc-hwcaps/" + sub + "/" + name)) return true;
        for (const std::string& sub : host_.legacy_subdirs)
          if (attempt(dir + sub + name)) return true;
        return false;
      };
      const auto try_list = [&](const std::string& list, const char* separators,
                                const std::string& origin) {
        for (const std::string& dir : dirs_expand(list, separators, origin))
          if (try_dir(dir)) return true;
        return false;
      };
      const bool nodeflib = (loader.object->flags_1 & kDf1Nodeflib) != 0;
      const auto system_dir = [this](const std::string& file) {
        for (const std::string& dir : host_.default_dirs)
          if (file.compare(0, dir.size(), dir) == 0) return true;
        return false;
      };

      bool done = false;
      if (name.find('/') != std::string::npos) {
        done = attempt(name);
      } else {
        if (!loader.object->runpath)
          for (int l = static_cast<int>(i); l >= 0 && !done; l = loaded[l].loader)
            if (loaded[l].object->rpath)
              done = try_list(*loaded[l].object->rpath, ":", loaded[l].origin);
        if (!done && !loader.object->runpath && host && host->rpath)
          done = try_list(*host->rpath, ":", host->origin);
        if (!done && ld_library_path_) done = try_list(*ld_library_path_, ":;", loaded[0].origin);
        if (!done && loader.object->runpath)
          done = try_list(*loader.object->runpath, ":", loader.origin);
        if (!done && cache()) {
          const std::optional<std::string> cached =
              ld_cache_lookup(*cache(), name, host_.hwcaps_subdirs);
          if (cached && !(nodeflib && system_dir(*cached)))
            done = attempt(*cached);
        }
        if (!done && !nodeflib)
          for (const std::string& dir : host_.default_dirs)
            if ((done = try_dir(dir))) break;
      }

      if (!done || candidate->kind != Candidate::kGood) {
        result.problem = LoadProblem::kMissingLibrary;
        if (!done)
          result.detail = other_class ? name + ": wrong ELF class: ELFCLASS32"
                          // With no file tried, the loader has no reason to give.
                          : tried_any ? not_found_words(name)
                                      : name + ": cannot open shared object file";
        else
          result.detail = realname + ": " + candidate->words;
        result.detail += " (needed by " + loader.realname + ")";
        result.libraries.push_back({name, "", loader.realname});
        result.missing_library = name;
        return result;
      }
      // The same file under another name is the same object.
      bool same = false;
      for (Loaded& object : loaded)
        if (object.dev == candidate->dev && object.ino == candidate->ino) {
          object.names.push_back(name);
          same = true;
        }
      if (rtld && rtld->dev == candidate->dev && rtld->ino == candidate->ino) {
        result.libraries.push_back({name, rtld->realname, loader.realname});
        rtld->names.push_back(name);
        rtld->loader = static_cast<int>(i);
        loaded.push_back(std::move(*rtld));
        rtld.reset();
        continue;
      }
      if (same) continue;
      if (host) {
        const LoadedObject* same_file = nullptr;
        for (const LoadedObject& object : host->objects)
          if (object.dev == candidate->dev && object.ino == candidate->ino) same_file = &object;
        if (same_file) {
          reuse(*same_file);
          continue;
        }
      }
      result.libraries.push_back({name, realname, loader.realname});
      loaded.push_back({realname, {name}, candidate->object, origin_of(realname),
                        static_cast<int>(i), candidate->dev, candidate->ino});
    }
  }
  versions_check(loaded, result);
  for (const Loaded& object : loaded)
    result.objects.push_back(
        {object.realname, object.names, object.object, object.dev, object.ino, object.from_host});
  return result;
}

void LibraryResolver::versions_check(const std::vector<Loaded>& loaded, Resolution& result) const {
  for (const Loaded& object : loaded) {
    // The host's objects passed this check when the host started.
    if (object.from_host) continue;
    for (const ElfVersionNeed& need : object.object->version_needs) {
      const Loaded* library = nullptr;
      for (const Loaded& candidate : loaded) {
        for (const std::string& name : candidate.names)
          if (name == need.file) library = &candidate;
        if (library) break;
      }
      // A library without version definitions was built without versions: the
      // loader accepts it.
      if (!library || library->object->version_definitions.empty()) continue;
      bool defined = false;
      for (const ElfVersionDefinition& definition : library->object->version_definitions)
        defined = defined || (definition.hash == need.hash && definition.name == need.version);
      if (defined || need.weak) continue;
      result.problem = LoadProblem::kMissingVersion;
      result.detail = library->realname + ": version `" + need.version +
                      "' not found (required by " + object.realname + ")";
      result.missing_library = need.file;
      result.missing_version = need.version;
      result.version_library = library->object;
      result.version_library_path = library->realname;
      return;
    }
  }
}
