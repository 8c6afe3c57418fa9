#include "scanhost/lines/summary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "common/fd_io.h"

namespace {

std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  // "a.json" gives ".", "/a.json" gives "/" and "out/a.json" gives "out".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string summary_file_check(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    // Another user's file is theirs to keep, also when this user (root, or
    // the owner of a sticky folder) could rename over it.
    if (S_ISREG(st.st_mode) && st.st_uid != ::geteuid())
      return fmt::format("belongs to another user (uid {}), whose file is not replaced", st.st_uid);
    if (S_ISREG(st.st_mode)) return {};
    if (S_ISLNK(st.st_mode)) return "is a symbolic link, which is not followed";
    if (S_ISDIR(st.st_mode)) return "is a folder";
    return "is not a regular file";
  }
  if (errno != ENOENT) return std::strerror(errno);
  const std::string folder = folder_of(path);
  if (::stat(folder.c_str(), &st) != 0) return folder + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return folder + ": not a folder";
  return {};
}

std::string summary_file_write(const std::string& path, const std::string& text) {
  std::random_device random;
  std::string temporary;
  int fd = -1;
  // A name taken by chance, or planted, is passed over for another.
  for (int attempt = 0; fd < 0 && attempt < 10; ++attempt) {
    temporary = fmt::format("{}.tmp.{}.{:08x}", path, ::getpid(), random());
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return std::strerror(errno);
  }
  if (fd < 0) return std::strerror(EEXIST);
  const bool written = fd_write_all(fd, text);
  // Kept now because close may overwrite errno.
  const int write_error = errno;
  if (::close(fd) != 0 || !written) {
    const int error = written ? errno : write_error;
    ::unlink(temporary.c_str());
    return std::strerror(error);
  }
  // Both names lie in one folder, so the rename replaces the old file in one step.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::strerror(error);
  }
  return {};
}
