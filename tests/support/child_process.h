#pragma once
// Running a program in a child process and collecting what it wrote.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/env_changes.h"
#include "tests/support/temp_dir.h"

struct ProcessResult {
  bool finished = false;  // false: still running at the timeout, then killed
  int exit_status = -1;   // exit status, or -1 when it did not exit normally
  int signal = 0;         // the signal that ended it, else 0
  std::string out;
  std::string err;
  std::chrono::milliseconds elapsed{0};  // from the start to the end of the wait
};

// A program started by a test: the test's environment with `environment`
// applied, standard input from /dev/null, standard output and error collected
// in files of a private folder. It starts in `folder` when one is given. A
// child still running when the object goes is killed.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv, const EnvChanges& environment = {},
                        const std::string& folder = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Asks the child to end (SIGTERM); wait then collects it.
  void terminate();
  // Waits for the end; kills the child when `timeout` passes first. Once it
  // has ended, every further call gives the same result.
  ProcessResult wait(std::chrono::milliseconds timeout);
  // Waits until standard output holds `needle`; false when the time is up or
  // the child ended without writing it.
  bool wait_output(const std::string& needle, std::chrono::milliseconds timeout);
  // What the child wrote so far (all of it once it has ended).
  std::string out() const;
  std::string err() const;

 private:
  TempDir files_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  bool timed_out_ = false;
  int wait_status_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point ended_;
};

// Runs the program to its end (at most `timeout`, then it is killed).
ProcessResult process_run(const std::vector<std::string>& argv, const EnvChanges& environment = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));
