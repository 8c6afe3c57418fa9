#pragma once
// How many scanners scanhost can serve at once without losing reports.

#include <sys/resource.h>

// Raises the soft limit of open files to the hard one, so that a low soft
// limit does not starve scanners of connections. Returns the soft limit in
// force afterwards.
rlim_t file_limit_raise();

// The most scanners working at once on `processors` processors. A scanner
// connects only once its scan is done (see bundlescout's host link), so the
// 5 s limits of its connection bound its handshake and send, not its scan;
// those share the processors with the other scanners' scans. With 8
// scanners per processor each gets at least an eighth of one, so up to
// 600 ms of processor time between connecting and sending fits in 5 s of
// wall time; a scanner whose connection still fails is started again.
int jobs_cap(unsigned processors);

// The most scanners alive at once (working, or delivered and waiting to
// exit) with `file_limit` open files. Each holds two descriptors in scanhost
// (its standard-error pipe and its connection) and four more for a moment
// while it starts; half of the descriptors are kept for everything else,
// connections of strangers included.
int scanners_alive_cap(rlim_t file_limit);
