#pragma once
// What this machine's loader takes from the processor and the system.

#include <string>
#include <vector>

// What this machine's loader takes from the CPU and the system when it
// searches for libraries: the values a static resolver must use to search
// the same folders in the same order.
struct LoaderHost {
  std::string platform;  // $PLATFORM
  std::string lib;       // $LIB
  // glibc-hwcaps subfolders this CPU supports, best first ("x86-64-v3", ...).
  std::vector<std::string> hwcaps_subdirs;
  // The legacy hardware subfolders under each search folder, in the order
  // tried, each ending in "/", the folder itself ("") last.
  std::vector<std::string> legacy_subdirs;
  // The system's default folders, each ending in "/".
  std::vector<std::string> default_dirs;
};

// The loader's view of this machine (x86-64, Debian's multiarch folders).
LoaderHost loader_host_detect();
