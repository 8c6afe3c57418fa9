#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A program started by a test, with its standard output and standard error
// collected in files of a private folder.
class ChildProcess {
 public:
  struct Result {
    bool finished = false;  // false: still running at the timeout, then killed
    int exit_status = -1;   // exit status, or -1 when ended by a signal
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
  };

  // `environment` entries replace or add variables; an entry mapped to
  // nothing removes the variable.
  ChildProcess(const std::vector<std::string>& argv,
               const std::map<std::string, std::optional<std::string>>& environment);
  ~ChildProcess();

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running();
  // Waits for the end; kills the process when `timeout` passes first.
  Result wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int wait_status_ = 0;
  std::string folder_;
  std::chrono::steady_clock::time_point started_;
};

// Runs the program to its end (at most `timeout`).
ChildProcess::Result run_process(
    const std::vector<std::string>& argv,
    const std::map<std::string, std::optional<std::string>>& environment,
    std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A fresh private folder (mkdtemp) and the removal of a folder tree.
std::string make_temp_folder();
void remove_tree(const std::string& folder);
