#pragma once
// Starting one scanner process.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scanhost/run/scanner_runner.h"

// A scanner process that is a child of this one, as a start gave it, with
// the read end of the pipe holding its standard error (-1 when it did not
// start, or writes to scanhost's own).
struct ScannerProcess : StartResult {
  int stderr_fd = -1;
};

// Whether a start failed for lack of a system resource (descriptors,
// processes, memory) rather than because of the program itself.
bool spawn_error_is_transient(int error_number);

// The scanner's stack limit when no memory limit bounds it: deep but
// legitimate nesting in Turtle is parsed by recursion, one call per level.
constexpr std::uint64_t kScannerStackBytes = std::uint64_t{1} << 30;

// Starts program with the arguments (argv[0] is the program) in a process
// group of its own, so that a hung scanner can be killed with everything it
// started. The scanner is killed when the thread that started it ends, so it
// never outlives scanhost. Standard input and output are /dev/null (standard
// output belongs to scanhost's JSON Lines); standard error goes to a pipe; no
// other open descriptor is passed on. With memory_limit above 0 the
// scanner's address space is limited to that many bytes and its stack only
// by that limit; without, the stack may grow to kScannerStackBytes. The
// environment is `environment` ("NAME=value" each). `passed` is a
// descriptor that the scanner keeps under its own number (-1: none); with
// `stderr_shared` the scanner writes to scanhost's standard error rather
// than to a pipe (stderr_fd is then -1).
struct SpawnExtras {
  int passed = -1;
  bool stderr_shared = false;
};
ScannerProcess scanner_spawn(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& environment,
                             std::uint64_t memory_limit, const SpawnExtras& extras = {});

// A scanner's environment: scanhost's own (`base`, null-terminated as
// environ is), with the settings' variables in place of any it had: the
// specification bundles when there are any, else no such variable; the
// check of binaries asked for ("1") when wanted, else not asked for; the
// host program named when there is one, and an inherited one removed; never
// a serving socket.
std::vector<std::string> scanner_environment(const char* const* base,
                                             const ScannerSettings& settings);

struct ScannerLocation {
  std::string path;   // empty when no scanner can be run
  std::string error;  // then why: "scanner not found: X" or "scanner cannot be run: X: reason"
};

// Finds the scanner: an explicit choice (searched in PATH when it holds no
// "/"), else "bundlescout" in the folder of self_exe, else in PATH. A file
// that is there but cannot be run (a folder, no permission to execute) is
// named in the error when no other candidate can be run.
ScannerLocation scanner_locate(const std::string& choice, const std::string& self_exe,
                               const char* path_env);
