#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A program started by a test, its standard output caught in a pipe. The
// environment is the test's own, less the variables named in `unset`, plus `set`;
// it starts in `folder` when one is given.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& set,
               const std::vector<std::string>& unset, const std::string& folder = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Exit status after the child ended within the time, else -1 (and it is killed);
  // a child ended by a signal gives 128 + the signal.
  int wait_exit(int seconds);
  // Asks the child to end (SIGTERM); wait_exit then collects it.
  void terminate();
  // Reads standard output until it holds `needle` or the time is up.
  bool wait_output(const std::string& needle, int seconds);
  // What the child wrote so far (all of it once it has ended).
  const std::string& output();

 private:
  void output_drain(int timeout_ms);

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string output_;
};
