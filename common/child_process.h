#pragma once
// A child process's life: tied to its parent's, and its end named.

#include <sys/types.h>

#include <string>

enum class ParentTie {
  kTied,        // the child dies with its parent
  kFailed,      // the kernel refused the request; errno says why
  kParentGone,  // the parent ended first: the signal would never come
};

// Asks the kernel to kill this process (SIGKILL) when the thread that
// started it ends, then checks that `parent` (taken before the fork) is
// still its parent, so that no child outlives the program that started it.
// Only system calls: safe between fork (or clone) and exec.
ParentTie die_with_parent(pid_t parent);

// The conventional name of a signal number, for the lines people read:
// "SIGSEGV" for 11, "SIG" and the number for signals without a name.
std::string signal_name(int signal_number);
