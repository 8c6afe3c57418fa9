#pragma once
// Starting one scanner process.

#include <sys/types.h>

#include <string>
#include <vector>

struct SpawnedScanner {
  pid_t pid = -1;      // -1 when the process could not be started
  int stderr_fd = -1;  // read end of the pipe holding the scanner's standard error
  std::string error;   // why it could not be started
};

// Starts program with the arguments (argv[0] is the program) in a process
// group of its own, so that a hung scanner can be killed with everything it
// started. Standard input and output are /dev/null (standard output belongs
// to scanhost's JSON Lines); standard error goes to a pipe; no other open
// descriptor is passed on.
SpawnedScanner scanner_spawn(const std::string& program, const std::vector<std::string>& args);

// Finds the scanner: an explicit choice (searched in PATH when it holds no
// "/"), else "bundlescout" in the folder of self_exe, else in PATH. Empty
// when no executable file is found.
std::string scanner_locate(const std::string& choice, const std::string& self_exe,
                           const char* path_env);
