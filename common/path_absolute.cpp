/*
 * Joins folder and path as text: in /a, "././b" gives "/a/b", while ".hidden" keeps its dot.
 */
#include "common/path_absolute.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

std::string path_absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // Only ERANGE means the buffer is too small; a larger one would not cure other errors.
    if (errno != ERANGE) return path;
    buffer.resize(buffer.size() * 2);
  }
  std::string folder = buffer.data();
  // Leading "." pieces name the working folder itself.
  std::size_t start = 0;
  while (start < path.size() && path[start] == '.' &&
         (start + 1 == path.size() || path[start + 1] == '/')) {
    ++start;
    while (start < path.size() && path[start] == '/') ++start;
  }
  if (start == path.size()) return folder;
  // getcwd ends in "/" only for the root folder.
  if (folder.back() != '/') folder += '/';
  return folder + path.substr(start);
}
