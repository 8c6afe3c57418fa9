#include "tests/support/posix_locks.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace {

std::vector<std::string> locks_listed(pid_t pid, const struct stat& st) {
  std::vector<std::string> held;
  std::istringstream in(file_read("/proc/locks"));
  for (std::string line; std::getline(in, line);) {
    // "1: POSIX  ADVISORY  READ 1234 fe:00:5678 1073741826 1073742335"
    std::istringstream fields(line);
    std::string number, kind, mode, access, owner, file;
    fields >> number >> kind >> mode >> access >> owner >> file;
    unsigned major_number = 0, minor_number = 0;
    unsigned long inode = 0;
    if (kind == "POSIX" && owner == std::to_string(pid) &&
        std::sscanf(file.c_str(), "%x:%x:%lu", &major_number, &minor_number, &inode) == 3 &&
        inode == st.st_ino && major_number == major(st.st_dev) &&
        minor_number == minor(st.st_dev)) {
      held.push_back(line);
    }
  }
  return held;
}

}  // namespace

std::vector<std::string> posix_locks_held(pid_t pid, const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  std::vector<std::string> last = locks_listed(pid, st);
  for (int tries = 0; tries < 50; ++tries) {
    std::vector<std::string> now = locks_listed(pid, st);
    if (now.size() == last.size()) return now;
    last = std::move(now);
  }
  return last;
}
