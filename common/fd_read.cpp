/*
 * Fills a string in place from a descriptor and cuts it to what arrived; the path variant checks
 * the file type first, then hands its descriptor to the same loop.
 */
#include "common/fd_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

bool fd_read_all(int fd, std::size_t most, std::string& text) {
  // Files of /proc give their size as 0.
  struct stat st;
  const std::size_t start = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0
                                ? static_cast<std::size_t>(st.st_size) + 1
                                : 4096;
  text.resize(std::min(most, start));
  std::size_t have = 0;
  // Reaching `most` also ends the loop with success, so a longer file comes back cut and the
  // caller is not told.
  while (have < most) {
    if (have == text.size()) text.resize(std::min(most, std::max<std::size_t>(2 * have, 4096)));
    const ssize_t n = ::read(fd, &text[have], text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      text.clear();
      return false;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  text.resize(have);
  return true;
}

bool regular_file_read(const std::string& path, std::size_t most, std::string& text,
                       std::string& reason) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    reason = std::string(": ") + std::strerror(errno);
    return false;
  }
  struct stat st;
  // Asked of the open descriptor, not the path, so the file checked is the file read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = " is not a regular file";
    ::close(fd);
    return false;
  }
  const bool ok = fd_read_all(fd, most, text);
  // Taken before close, which may change errno.
  if (!ok) reason = std::string(": ") + std::strerror(errno);
  ::close(fd);
  return ok;
}
