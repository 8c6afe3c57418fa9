#include "scanhost/cache/cache_place.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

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

// Why a file of the cache may not be trusted, as ssh judges its own: it
// belongs to another user than this one or root, or others may write it.
std::string owner_refused(const struct stat& st) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return "owned by another user (uid " + std::to_string(st.st_uid) + ")";
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
  return {};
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
    if (place.problem.empty()) place.problem = owner_refused(st);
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
  // The files beside it, which the database and its runs write through.
  const std::string base = place.folder + "/" + place.name;
  const std::pair<const char*, std::string> beside[] = {
      {"its lock ", base + ".lock"}, {"its log ", base + "-wal"}, {"its index ", base + "-shm"}};
  for (const auto& [what, file] : beside) {
    if (::lstat(file.c_str(), &st) != 0) continue;
    const std::string kind = kind_refused(st);
    if (!kind.empty()) {
      place.problem = what + file + " is " + kind;
    } else if (const std::string owner = owner_refused(st); !owner.empty()) {
      place.problem = what + file + " is " + owner;
    }
    if (!place.problem.empty()) break;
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
