#include "scanhost/cache/cache_place.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

namespace {

// Links followed on the default place's way at most, as the kernel's own
// limit (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

std::string errno_text() {
  return std::strerror(errno);
}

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

// Whether a file of this owner may be trusted: this user's, or root's (who
// could change anything anyway).
bool owner_trusted(uid_t uid) {
  return uid == ::geteuid() || uid == 0;
}

std::string owned_by_another(uid_t uid) {
  return "owned by another user (uid " + std::to_string(uid) + ")";
}

// Whether the group `gid` is the user's own: the user's primary group, named
// as the user, with no other member listed, as systems that give every user
// a group of their own make it (and a umask that lets that group write).
bool group_is_users_own(gid_t gid) {
  std::vector<char> pw_buffer(16384), gr_buffer(16384);
  passwd pw{};
  passwd* pw_found = nullptr;
  group gr{};
  group* gr_found = nullptr;
  int code;
  while ((code = ::getpwuid_r(::geteuid(), &pw, pw_buffer.data(), pw_buffer.size(), &pw_found)) ==
             ERANGE &&
         pw_buffer.size() < (1u << 20)) {
    pw_buffer.resize(pw_buffer.size() * 2);
  }
  if (code != 0 || !pw_found || pw.pw_gid != gid) return false;
  while ((code = ::getgrgid_r(gid, &gr, gr_buffer.data(), gr_buffer.size(), &gr_found)) == ERANGE &&
         gr_buffer.size() < (1u << 20)) {
    gr_buffer.resize(gr_buffer.size() * 2);
  }
  if (code != 0 || !gr_found || std::strcmp(gr.gr_name, pw.pw_name) != 0) return false;
  for (char** member = gr.gr_mem; member && *member; ++member) {
    if (std::strcmp(*member, pw.pw_name) != 0) return false;
  }
  return true;
}

// Why the folder `at` may not lie on the default place's way; empty when it
// may. `own`: it is the cache's own folder, where no sticky bit helps: a
// name not taken yet there (the database's log) is anyone's to take.
std::string folder_refused(const std::string& at, const struct stat& st, bool own) {
  if (!owner_trusted(st.st_uid)) {
    return at + ", a folder on its path, is " + owned_by_another(st.st_uid);
  }
  const bool sticky = !own && (st.st_mode & S_ISVTX) != 0;
  const bool others = (st.st_mode & S_IWOTH) != 0, group = (st.st_mode & S_IWGRP) != 0;
  if ((others && !sticky) || (group && !sticky && !group_is_users_own(st.st_gid))) {
    return at + ", a folder on its path, is writable by group or others";
  }
  return {};
}

// The names of a path, without empty ones and ".".
std::deque<std::string> names_of(const std::string& path) {
  std::deque<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string name = path.substr(start, slash - start);
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    start = slash + 1;
  }
  return names;
}

// The text of the link at `at`, or empty with errno set.
std::string link_read(const std::string& at) {
  std::vector<char> target(4096);
  for (;;) {
    const ssize_t got = ::readlink(at.c_str(), target.data(), target.size());
    if (got < 0) return {};
    if (static_cast<std::size_t>(got) < target.size()) {
      return std::string(target.data(), static_cast<std::size_t>(got));
    }
    target.resize(target.size() * 2);
  }
}

// The place a path that the user named gives: resolved, a link at its end
// followed; its folder must exist.
CachePlace chosen_place_find(const std::string& path) {
  CachePlace place;
  struct stat st;
  std::string real;
  if (::lstat(path.c_str(), &st) == 0) {
    real = path_resolve(path);
    if (real.empty()) {
      place.problem = S_ISLNK(st.st_mode) && errno == ENOENT
                          ? "a symbolic link that leads nowhere"
                          : "cannot resolve it: " + errno_text();
      return place;
    }
    if (::stat(real.c_str(), &st) != 0) {
      place.problem = "cannot read it: " + errno_text();
      return place;
    }
    place.problem = kind_refused(st);
    if (place.problem.empty()) place.problem = cache_file_owner_refused(st);
    if (!place.problem.empty()) return place;
  } else if (errno != ENOENT) {
    place.problem = "cannot read it: " + errno_text();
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
      place.problem = "cannot use its folder " + folder + ": " + errno_text();
      return place;
    }
  } else {
    place.folder = slash == 0 ? "/" : given.substr(0, slash);
  }
  return place;
}

// The names of the folders to walk to `path`'s file, made absolute, and the
// file's own name into `place`; false, with the problem said, when the path
// names a folder.
bool place_names(const std::string& path, CachePlace& place, std::deque<std::string>& rest) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) {
      place.problem = "cannot resolve it: " + errno_text();
      return false;
    }
    absolute = std::string(cwd) + "/" + path;
    ::free(cwd);
  }
  rest = names_of(absolute);
  const char last = absolute.back();
  if (rest.empty() || rest.back() == ".." || last == '/' ||
      (absolute.size() >= 2 && absolute.compare(absolute.size() - 2, 2, "/.") == 0)) {
    place.problem = "a folder";
    return false;
  }
  place.name = rest.back();
  rest.pop_back();
  return true;
}

// Walks from the root through `rest`, one name at a time, each folder and
// each link on the way checked; the folder reached into `place`. False when
// the walk ends early: on a problem, or at a missing folder that is not to
// be made (then `place` says where the folders will be).
bool folders_walk(std::deque<std::string> rest, bool make_folders, CachePlace& place) {
  // The folders passed so far, each checked, and so the way to them too.
  std::vector<std::string> passed;
  const auto joined = [&passed] {
    std::string folder;
    for (const auto& name : passed) folder += "/" + name;
    return folder.empty() ? std::string("/") : folder;
  };
  struct stat st;
  if (::lstat("/", &st) != 0) {
    place.problem = "cannot use its folder /: " + errno_text();
    return false;
  }
  place.problem = folder_refused("/", st, false);
  int links = 0;
  while (place.problem.empty() && !rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    if (name == "..") {
      if (!passed.empty()) passed.pop_back();
      continue;
    }
    const std::string at = (passed.empty() ? std::string() : joined()) + "/" + name;
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        place.problem = "cannot use its folder " + at + ": " + errno_text();
        break;
      }
      if (!make_folders) {
        // Nothing to read yet: the folders are made before the first write.
        place.folder = at;
        for (const auto& missing : rest) place.folder += "/" + missing;
        place.folder_missing = true;
        return false;
      }
      if ((::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) || ::lstat(at.c_str(), &st) != 0) {
        place.problem = "cannot make its folder " + at + ": " + errno_text();
        break;
      }
    }
    if (S_ISLNK(st.st_mode)) {
      if (!owner_trusted(st.st_uid)) {
        place.problem = at + ", a symbolic link on its path, is " + owned_by_another(st.st_uid);
        break;
      }
      const std::string target = ++links > kMaxLinks ? std::string() : link_read(at);
      if (target.empty()) {
        place.problem = "cannot use its folder " + at + ": " +
                        (links > kMaxLinks ? std::strerror(ELOOP) : errno_text());
        break;
      }
      if (target[0] == '/') passed.clear();
      std::deque<std::string> names = names_of(target);
      rest.insert(rest.begin(), names.begin(), names.end());
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      place.problem = "cannot use its folder " + at + ": " + std::strerror(ENOTDIR);
      break;
    }
    place.problem = folder_refused(at, st, false);
    passed.push_back(name);
  }
  if (!place.problem.empty()) return false;
  place.folder = joined();
  return true;
}

// The default place, walked from the root as cache_place_find says.
CachePlace default_place_find(const std::string& path, bool make_folders) {
  CachePlace place;
  std::deque<std::string> rest;
  if (!place_names(path, place, rest) || !folders_walk(std::move(rest), make_folders, place))
    return place;
  // The cache's own folder, by the stricter rule.
  struct stat st;
  if (::lstat(place.folder.c_str(), &st) != 0) {
    place.problem = "cannot use its folder " + place.folder + ": " + errno_text();
    return place;
  }
  place.problem = folder_refused(place.folder, st, true);
  if (!place.problem.empty()) return place;
  // The file itself is never followed.
  const std::string file = place.folder + "/" + place.name;
  if (::lstat(file.c_str(), &st) == 0) {
    place.problem =
        S_ISLNK(st.st_mode) ? "a symbolic link, which is not followed" : kind_refused(st);
    if (place.problem.empty()) place.problem = cache_file_owner_refused(st);
  } else if (errno != ENOENT) {
    place.problem = "cannot read it: " + errno_text();
  }
  return place;
}

// Why the file or folder at `path` cannot be written, for one of `what`;
// empty when it can, or when that cannot be told (the write then says why).
std::string unwritable(const std::string& path, const char* what) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return {};
  if (errno == EROFS) return "on a read-only file system";
  if (errno == EACCES || errno == EPERM) return what;
  return {};
}

}  // namespace

std::string cache_file_owner_refused(const struct stat& st) {
  if (!owner_trusted(st.st_uid)) return owned_by_another(st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
  return {};
}

CachePlace cache_place_find(const std::string& path, bool chosen, bool make_folders) {
  CachePlace place = chosen ? chosen_place_find(path) : default_place_find(path, make_folders);
  if (!place.problem.empty() || place.folder_missing) return place;
  // The files beside it, which the database and its runs write through.
  const std::string base = place.folder + "/" + place.name;
  const std::pair<const char*, std::string> beside[] = {
      {"its lock ", base + ".lock"}, {"its log ", base + "-wal"}, {"its index ", base + "-shm"}};
  struct stat st;
  for (const auto& [what, file] : beside) {
    if (::lstat(file.c_str(), &st) != 0) continue;
    const std::string kind = kind_refused(st);
    if (!kind.empty()) {
      place.problem = what + file + " is " + kind;
    } else if (const std::string owner = cache_file_owner_refused(st); !owner.empty()) {
      place.problem = what + file + " is " + owner;
    }
    if (!place.problem.empty()) return place;
  }
  place.unwritable = unwritable(place.folder, "its folder cannot be written");
  if (place.unwritable.empty() && ::lstat(base.c_str(), &st) == 0) {
    place.unwritable = unwritable(base, "it cannot be written");
  }
  return place;
}
