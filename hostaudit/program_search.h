#pragma once
// Where the shell finds programs, asked of one shell for all of them.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_fd.h"

// What the shell's `command -v` prints for the program, without its final
// line feeds; no value when it fails. A shell of its own.
std::optional<std::string> program_path(const std::string& name);

// Whether the shell's `command -v` finds the program.
bool program_found(const std::string& name);

// Starts one shell that runs `command -v` for each name in turn, and reads
// its answers when the first is asked for: the shell's start is paid once,
// and the shell runs while the audit goes on (loading libraries). A name it
// was not given, or did not answer, is asked of a shell of its own
// (program_path).
class ProgramSearch {
 public:
  explicit ProgramSearch(const std::vector<std::string>& names);
  ProgramSearch(const ProgramSearch&) = delete;
  ProgramSearch& operator=(const ProgramSearch&) = delete;
  ~ProgramSearch();  // waits for the shell

  // What `command -v` prints for the program, as program_path gives it; no
  // value when it fails.
  std::optional<std::string> path(const std::string& name);

 private:
  void answers_read();
  void shell_wait();

  std::vector<std::string> names_;
  pid_t pid_ = -1;
  UniqueFd output_;  // the shell's standard output
  std::map<std::string, std::optional<std::string>> answers_;
};
