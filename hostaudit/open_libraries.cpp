#include "hostaudit/open_libraries.h"

#include <sys/stat.h>

#include <cstdlib>

#include "elf/loader_host.h"

namespace {

// Whether the loader's error for `requested` says that this file is not
// there, rather than that it was found and failed. The loader names the
// object that failed first; for a file it skips (absent, or of the other
// class) that is the requested one itself.
bool error_is_absence(const std::string& error, const std::string& requested) {
  if (error.compare(0, requested.size(), requested) != 0) return false;
  const std::string_view rest = std::string_view(error).substr(requested.size());
  return rest.rfind(": cannot open shared object file", 0) == 0 ||
         rest.rfind(": wrong ELF class", 0) == 0;
}

}  // namespace

// The need of `file` that its loader error names as found nowhere, if the
// executable's DT_RPATH could still provide it (see LibraryLoad); else empty.
std::string OpenLibraries::missing_need_of(const std::string& file, const std::string& error) {
  const std::size_t end = error.find(": cannot open shared object file");
  if (end == std::string::npos || file.find('/') == std::string::npos) return "";
  const std::string need = error.substr(0, end);
  // The loader opens a need with a slash as a path and searches no folder for it.
  if (need.find('/') != std::string::npos) return "";
  return resolver_.rpath_inherited(file, need) ? need : "";
}

const char* found_through_name(FoundThrough through) {
  switch (through) {
    case FoundThrough::kNone:
      return "";
    case FoundThrough::kRunpath:
      return "RUNPATH";
    case FoundThrough::kRpath:
      return "RPATH";
    case FoundThrough::kSearch:
      return "search";
    case FoundThrough::kPath:
      return "path";
  }
  return "";
}

OpenLibraries::OpenLibraries(const std::string& host_executable, std::chrono::milliseconds bound)
    : child_(bound) {
  if (host_executable.empty()) return;
  const char* ld_library_path = std::getenv("LD_LIBRARY_PATH");
  host_symbols_ = std::make_unique<HostSymbols>(
      host_executable,
      ld_library_path ? std::optional<std::string>(ld_library_path) : std::nullopt);
}

LibraryLoad OpenLibraries::attempt(const std::string& file, FoundThrough through) {
  LibraryLoad result;
  // A FIFO or device is there but never opened: the loader would wait on a
  // FIFO for a writer. (A folder gives the loader's own words.)
  struct stat status;
  if (file.find('/') != std::string::npos && ::stat(file.c_str(), &status) == 0 &&
      !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
    result.found = true;
    result.through = through;
    result.error = file + ": not a regular file";
    return result;
  }
  ChildLoad load = child_.load(file);
  if (!load.loaded && host_symbols_ && load.failure.empty() &&
      load.error.find(": undefined symbol: ") != std::string::npos) {
    // Perhaps one the host's executable exports, which the child lacks.
    const std::string library =
        file.find('/') != std::string::npos ? file : host_symbols_->host_library(file);
    if (!library.empty() && host_symbols_->binds(library)) {
      load.loaded = true;
      load.path = library;
    }
  }
  if (!load.loaded) {
    result.error = std::move(load.error);
    result.failure = std::move(load.failure);
    result.found = !error_is_absence(result.error, file);
    if (result.found) {
      result.through = through;
      result.missing_need = missing_need_of(file, result.error);
    }
    return result;
  }
  result.loaded = result.found = true;
  result.through = through;
  result.path = std::move(load.path);
  return result;
}

LibraryLoad OpenLibraries::load(const std::string& name, const SearchFolders& folders,
                                const std::string& origin) {
  // The loader searches no folder for a name with a slash.
  if (name.find('/') != std::string::npos) {
    std::string file;
    if (!origin_expand(name, origin, file)) file = name;
    return attempt(file, FoundThrough::kPath);
  }
  // The folders are the executable's DT_RPATH or, when it has one, its DT_RUNPATH.
  const FoundThrough through =
      folders.tag == "RPATH" ? FoundThrough::kRpath : FoundThrough::kRunpath;
  for (const std::string& prefix : folders.prefixes) {
    LibraryLoad here = attempt(prefix + name, through);
    // A file that is there ends the search, whether it loads or not.
    if (here.found) return here;
  }
  return attempt(name, FoundThrough::kSearch);
}
