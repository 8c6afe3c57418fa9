#include "dialog_tools.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace {

struct DialogTool {
  const char* probe;
  std::vector<std::string> arguments;  // the tool's name first
};

// True when the shell command ran and exited with status 0.
bool probe_succeeds(const char* command) {
  int status = std::system(command);
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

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
  const DialogTool tools[] = {
      {"command -v kdialog > /dev/null 2>&1", {"kdialog", "--msgbox", text}},
      {"command -v zenity > /dev/null 2>&1",
       {"zenity", "--width=800", "--warning", "--text=" + text}},
      {"command -v Xdialog > /dev/null 2>&1",
       {"Xdialog", "--smooth", "--msgbox", text, "200", "100"}},
  };
  for (const DialogTool& tool : tools) {
    if (probe_succeeds(tool.probe) && tool_succeeds(tool.arguments)) return true;
  }
  return false;
}
