#pragma once
// The POSIX locks that a process holds on a file, as /proc/locks lists them.

#include <sys/types.h>

#include <string>
#include <vector>

// The lines of /proc/locks for the POSIX locks that `pid` holds on the file
// at `path`. The kernel lists the locks a page at a time, so other
// processes' locks that come and go meanwhile can move lines past one
// reading: it reads until two readings agree (at most 50 times).
std::vector<std::string> posix_locks_held(pid_t pid, const std::string& path);
