// Writes scanhost's shell completion script for the shell named by the one
// argument, "bash" or "zsh"; the build installs what it writes.
#include <cstdio>
#include <cstring>
#include <string>

#include "scanhost/options.h"
#include "scanhost/shell_completion.h"

int main(int argc, char** argv) {
  std::string script;
  if (argc == 2 && std::strcmp(argv[1], "bash") == 0) script = completion_bash(option_specs());
  if (argc == 2 && std::strcmp(argv[1], "zsh") == 0) script = completion_zsh(option_specs());
  if (script.empty()) {
    std::fputs("scanhost_completion: usage: scanhost_completion bash|zsh\n", stderr);
    return 2;
  }
  const bool written = std::fwrite(script.data(), 1, script.size(), stdout) == script.size() &&
                       std::fflush(stdout) == 0;
  if (!written) std::fputs("scanhost_completion: write error\n", stderr);
  return written ? 0 : 1;
}
