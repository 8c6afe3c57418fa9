#include "hostaudit/program_search.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "common/fd_io.h"

extern char** environ;

namespace {

// For each name: what `command -v` printed, a NUL, its status, a NUL. The
// names come as arguments, never as shell text.
constexpr char kSearchScript[] =
    "exec 2>/dev/null; for p in \"$@\"; do command -v \"$p\"; printf '\\0%d\\0' \"$?\"; done";

// The shell's answers are a path each; more is not read.
constexpr std::size_t kOutputMost = 1 << 20;

std::string line_feeds_trim(std::string printed) {
  while (!printed.empty() && printed.back() == '\n') printed.pop_back();
  return printed;
}

}  // namespace

std::optional<std::string> program_path(const std::string& name) {
  const std::string command = fmt::format("command -v {} 2>/dev/null", name);
  FILE* shell = popen(command.c_str(), "r");
  if (shell == nullptr) return std::nullopt;
  std::string output;
  char buffer[256];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, shell)) > 0;)
    output.append(buffer, got);
  if (pclose(shell) != 0) return std::nullopt;
  return line_feeds_trim(std::move(output));
}

bool program_found(const std::string& name) {
  return program_path(name).has_value();
}

ProgramSearch::ProgramSearch(const std::vector<std::string>& names) : names_(names) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  std::vector<std::string> arguments = {"sh", "-c", kSearchScript, "sh"};
  arguments.insert(arguments.end(), names_.begin(), names_.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  pid_t pid = -1;
  if (posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO) == 0 &&
      posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), environ) == 0) {
    pid_ = pid;
    output_ = std::move(read_end);
  }
  posix_spawn_file_actions_destroy(&actions);
  // The write end closes here, before any other child is forked: the output
  // ends when the shell does.
}

ProgramSearch::~ProgramSearch() {
  output_.reset();
  shell_wait();
}

void ProgramSearch::shell_wait() {
  if (pid_ < 0) return;
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void ProgramSearch::answers_read() {
  std::string output;
  const bool read = fd_read_all(output_.get(), kOutputMost, output);
  output_.reset();
  shell_wait();
  if (!read) return;
  // A shell that ended early answered for the names before it ended only.
  std::size_t at = 0;
  for (const std::string& name : names_) {
    const std::size_t printed_end = output.find('\0', at);
    if (printed_end == std::string::npos) break;
    const std::size_t status_end = output.find('\0', printed_end + 1);
    if (status_end == std::string::npos) break;
    std::optional<std::string> path;
    if (output.compare(printed_end + 1, status_end - printed_end - 1, "0") == 0)
      path = line_feeds_trim(output.substr(at, printed_end - at));
    answers_.emplace(name, std::move(path));
    at = status_end + 1;
  }
}

std::optional<std::string> ProgramSearch::path(const std::string& name) {
  if (output_) answers_read();
  const auto answer = answers_.find(name);
  if (answer != answers_.end()) return answer->second;
  return program_path(name);
}
