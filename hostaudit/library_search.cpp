#include "hostaudit/library_search.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include "common/paths.h"
#include "elf/dst_expand.h"

std::string executable_origin(const std::string& path) {
  // realpath allocates the result with malloc, so it has to be released with free.
  const std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr),
                                                         &std::free);
  if (real == nullptr) return "";
  std::string folder = real.get();
  const std::size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return "";
  // "/opt/app/run" gives "/opt/app"; for "/run" the slash itself is kept, giving "/".
  folder.resize(slash == 0 ? 1 : slash);
  return folder;
}

bool origin_expand(std::string_view text, const std::string& origin, std::string& expanded) {
  // $LIB and $PLATFORM stay for dlopen, which expands them as the loader does.
  const std::optional<std::string> result = dst_expand(text, {&origin, nullptr, nullptr});
  expanded = result.value_or(std::string());
  return result.has_value();
}

SearchFolders search_folders(const ElfDynamic& dynamic, const std::string& origin) {
  SearchFolders folders;
  // The loader ignores DT_RPATH when DT_RUNPATH is there, and an empty value altogether.
  const std::string* path = nullptr;
  if (dynamic.runpath) {
    folders.tag = "RUNPATH";
    path = &*dynamic.runpath;
  } else if (dynamic.rpath) {
    folders.tag = "RPATH";
    path = &*dynamic.rpath;
  }
  // Returns a fresh value so that the tag set above is not reported without folders.
  if (path == nullptr || path->empty()) return {};
  for (const std::string& entry : path_list_split(*path)) {
    std::string folder;
    if (entry.empty()) {
      folders.prefixes.push_back("./");
    } else if (origin_expand(entry, origin, folder) && !folder.empty()) {
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      // Only the root folder still ends in a slash here, and it must not get a second one.
      if (folder.back() != '/') folder.push_back('/');
      folders.prefixes.push_back(folder);
    }
  }
  return folders;
}
