#pragma once
// The serving loop: one process that has loaded what every scan needs starts
// each scan scanhost asks for as a copy of itself, so that a scan no longer
// pays for starting a program. Each copy is one scanner as a process started
// per bundle would be, and ends after its report.

#include <functional>

#include "scanner_contract/serve_message.h"

// Runs one scan in the started process; returns its exit status.
using ServedScan = std::function<int(const ServeRequest&)>;

// The socket named by BUNDLESCOUT_SERVE_FD, or -1 when the variable is unset,
// not a descriptor number, or names no socket. The variable is removed, so
// that nothing this process starts sees it.
int serve_fd_take();

// Greets scanhost on `fd`, then serves its requests one by one until it
// closes the socket (returns 0) or the socket fails (returns 1). Each scan
// runs in a process that is scanhost's child, not this one's: scanhost reaps
// it, sees how it ended and gets its standard error through the pipe that
// came with the request. That process leads a process group of its own,
// dies with scanhost, has the request's memory limit, no descriptor of this
// process but standard input and output, and runs `scan`.
int serve_loop(int fd, const ServedScan& scan);
