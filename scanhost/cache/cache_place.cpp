#include "scanhost/cache/cache_place.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

// The resolved form of an existing path, or empty with errno set.
std::string path_resolve(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string real = resolved;
  ::free(resolved);
  return real;
}

// What kind of file `st` is, when it is none the cache may replace.
std::string kind_refused(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  return "not a regular file";
}

}  // namespace

CachePlace cache_place_find(const std::string& path, bool folder_may_be_missing) {
  CachePlace place;
  struct stat st;
  std::string real;
  if (::lstat(path.c_str(), &st) == 0) {
    real = path_resolve(path);
    if (real.empty()) {
      place.problem = S_ISLNK(st.st_mode) && errno == ENOENT
                          ? "a symbolic link that leads nowhere"
                          : std::string("cannot resolve it: ") + std::strerror(errno);
      return place;
    }
    if (::stat(real.c_str(), &st) != 0) {
      place.problem = std::string("cannot read it: ") + std::strerror(errno);
      return place;
    }
    place.problem = kind_refused(st);
    if (!place.problem.empty()) return place;
  } else if (errno != ENOENT) {
    place.problem = std::string("cannot read it: ") + std::strerror(errno);
    return place;
  }
  const std::string& given = real.empty() ? path : real;
  const std::size_t slash = given.find_last_of('/');
  place.name = slash == std::string::npos ? given : given.substr(slash + 1);
  if (real.empty() && (place.name.empty() || place.name == "." || place.name == "..")) {
    place.problem = "a folder";
    return place;
  }
  if (real.empty()) {
    // A new name: its folder must exist, and is resolved itself.
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : given.substr(0, slash);
    place.folder = path_resolve(folder);
    if (place.folder.empty()) {
      if (errno != ENOENT || !folder_may_be_missing) {
        place.problem = "cannot use its folder " + folder + ": " + std::strerror(errno);
        return place;
      }
      place.folder = folder;
      place.folder_missing = true;
      return place;
    }
  } else {
    place.folder = slash == 0 ? "/" : given.substr(0, slash);
  }
  const std::string lock = place.folder + "/" + place.name + ".lock";
  if (::lstat(lock.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    place.problem = "its lock " + lock + " is " + kind_refused(st);
  }
  return place;
}

bool cache_folders_make(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}
