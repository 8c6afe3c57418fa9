// The search for a needed name, in the loader's order of places, and its
// words when nothing usable is found.

#include <cerrno>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "elf/dst_expand.h"
#include "elf/library_load.h"

namespace {

std::string not_found_words(const std::string& name) {
  return name + ": cannot open shared object file: No such file or directory";
}

}  // namespace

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
  load.step_take();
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
