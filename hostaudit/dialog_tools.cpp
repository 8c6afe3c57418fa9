#include "hostaudit/dialog_tools.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

#include "hostaudit/checks.h"

extern char** environ;

namespace {

// Starts the tool from an argument vector, so no shell ever reads the text,
// and waits for it. True only for a normal exit with status 0.
bool tool_succeeds(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) == -1) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool dialog_tools_show(const std::string& text) {
  // Each argument vector starts with the tool's name, which the shell probes first.
  const std::vector<std::string> tools[] = {
      {"kdialog", "--msgbox", text},
      {"zenity", "--width=800", "--warning", "--text=" + text},
      {"Xdialog", "--smooth", "--msgbox", text, "200", "100"},
  };
  for (const std::vector<std::string>& tool : tools) {
    if (program_found(tool[0]) && tool_succeeds(tool)) return true;
  }
  return false;
}
