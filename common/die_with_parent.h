#pragma once
// Ties a child process's life to its parent's: the kernel kills the child
// when the parent goes, so that no child outlives the program that started it.

#include <sys/types.h>

enum class ParentTie {
  tied,         // the child dies with its parent
  failed,       // the kernel refused the request; errno says why
  parent_gone,  // the parent ended first: the signal would never come
};

// Asks the kernel to kill this process (SIGKILL) when the thread that
// started it ends, then checks that `parent` (taken before the fork) is
// still its parent. Only system calls: safe between fork (or clone) and exec.
ParentTie die_with_parent(pid_t parent);
