#pragma once
// The folders an executable's RUNPATH or RPATH names for its libraries.

#include <string>
#include <string_view>
#include <vector>

#include "elf/elf_reader.h"

// The folders the loader searches first for an executable's needed libraries:
// its DT_RUNPATH, or its DT_RPATH when it has no DT_RUNPATH.
struct SearchFolders {
  std::string_view tag;  // "RUNPATH", "RPATH", or empty when there are no folders
  // Prefixes to put before a library name: "/opt/app/lib/", or "./" for the
  // empty entry, which the loader takes as the current folder.
  std::vector<std::string> prefixes;
};

// The folder of the executable's real path (symbolic links resolved), as the
// loader's $ORIGIN; empty when it cannot be worked out.
std::string executable_origin(const std::string& path);

// `text` with every $ORIGIN and ${ORIGIN} replaced by `origin`. False when
// `text` holds the token and `origin` is empty: the loader drops such an entry.
bool origin_expand(std::string_view text, const std::string& origin, std::string& expanded);

// The search folders of `dynamic`, entries split at ':' and $ORIGIN expanded.
// $LIB and $PLATFORM are left in place: dlopen expands them the way the
// loader does for the executable.
SearchFolders search_folders(const ElfDynamic& dynamic, const std::string& origin);
