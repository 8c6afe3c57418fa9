#include "hostaudit/library_search.h"

#include <cstdlib>
#include <memory>

#include "common/path_list.h"

namespace {

// Length of the ORIGIN token at `at` (just after a '$'): 6 for ORIGIN not
// followed by an identifier character, 8 for {ORIGIN}; 0 otherwise.
std::size_t origin_token_length(std::string_view at) {
  constexpr std::string_view kName = "ORIGIN";
  if (at.substr(0, 8) == "{ORIGIN}") return 8;
  if (at.substr(0, kName.size()) != kName) return 0;
  if (at.size() == kName.size()) return kName.size();
  const char next = at[kName.size()];
  const bool identifier = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
                          (next >= '0' && next <= '9') || next == '_';
  return identifier ? 0 : kName.size();
}

}  // namespace

std::string executable_origin(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr),
                                                         &std::free);
  if (real == nullptr) return "";
  std::string folder = real.get();
  const std::size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return "";
  folder.resize(slash == 0 ? 1 : slash);
  return folder;
}

bool origin_expand(std::string_view text, const std::string& origin, std::string& expanded) {
  expanded.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t length = text[i] == '$' ? origin_token_length(text.substr(i + 1)) : 0;
    if (length == 0) {
      expanded.push_back(text[i]);
      continue;
    }
    if (origin.empty()) return false;
    expanded += origin;
    i += length;
  }
  return true;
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
  if (path == nullptr || path->empty()) return {};
  for (const std::string& entry : path_list_split(*path)) {
    std::string folder;
    if (entry.empty()) {
      folders.prefixes.push_back("./");
    } else if (origin_expand(entry, origin, folder) && !folder.empty()) {
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      if (folder.back() != '/') folder.push_back('/');
      folders.prefixes.push_back(folder);
    }
  }
  return folders;
}
