#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

// A folder of its own under /tmp for one test, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void file_write(const std::string& path, const std::string& content, bool executable = false);
std::string file_read(const std::string& path);
bool file_exists(const std::string& path);

// Environment changes for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// A child process whose standard output and error go to files.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env,
               const std::string& out_path, const std::string& err_path);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool running();
  // Raw wait status, or nullopt when it has not ended within the time (it is then killed).
  std::optional<int> wait_for(double seconds);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct ProcessResult {
  int exit_status = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs the program to its end (at most 60 s) in the given environment.
ProcessResult process_run(const std::vector<std::string>& argv, const EnvChanges& env);

// Runs the C compiler with the given arguments; fails the test on an error.
void compile_c(const std::vector<std::string>& arguments);
