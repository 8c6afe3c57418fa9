#pragma once
// A child process that loads the host's libraries for the audit, so that a
// library whose initialiser aborts, crashes, hangs or ends the process takes
// only that child with it.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/unique_fd.h"

// What one dlopen in the child came to.
struct ChildLoad {
  bool loaded = false;
  std::string path;   // the loader's name for the loaded file
  std::string error;  // dlerror's text when it did not load
  // Why the child ended or was ended while it loaded the file ("its
  // initialiser was killed by SIGABRT"); empty when dlopen returned.
  std::string failure;
};

// The child opens each file with dlopen(RTLD_LAZY) and keeps what loads open,
// as one process of the audit's own would: a later library finds the ones
// loaded before it. Its standard input and output are /dev/null, its standard
// error a small memory file, where the loader's words are looked for when it
// stops the process. When
// it dies, the next load starts another, which first opens again what the
// dead one had loaded.
class LoadingChild {
 public:
  // `bound`: the longest one load may take before the child is killed.
  explicit LoadingChild(std::chrono::milliseconds bound = std::chrono::seconds(5));
  LoadingChild(const LoadingChild&) = delete;
  LoadingChild& operator=(const LoadingChild&) = delete;
  ~LoadingChild();  // kills the child

  ChildLoad load(const std::string& file);

 private:
  bool start();
  ChildLoad ask(const std::string& file);
  void stop();
  std::string failure_after(std::chrono::steady_clock::time_point deadline);

  std::chrono::milliseconds bound_;
  pid_t pid_ = -1;
  UniqueFd socket_;
  UniqueFd errors_;                  // the child's standard error, read for the loader's last words
  std::vector<std::string> loaded_;  // the files the child holds open, in order
};
