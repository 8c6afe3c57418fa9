#include "common/program_info.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

std::optional<int> program_info_answer(int argc, const char* const argv[], const char* name,
                                       const char* usage) {
  if (argc < 2) return std::nullopt;
  std::string text;
  if (std::strcmp(argv[1], "--help") == 0) {
    text = usage;
  } else if (std::strcmp(argv[1], "--version") == 0) {
    text = std::string(name) + " " + VELMOR_VERSION + "\n";
  } else {
    return std::nullopt;
  }
  errno = 0;
  const bool written =
      std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  if (written) return 0;
  std::fprintf(stderr, "%s: write error: %s\n", name, std::strerror(errno != 0 ? errno : EIO));
  return 1;
}
