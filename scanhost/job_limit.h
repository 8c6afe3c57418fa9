#pragma once
// How many scanners scanhost can serve at once without losing reports.

#include <sys/resource.h>

// Raises the soft limit of open files to the hard one, so that a low soft
// limit does not starve scanners of connections. Returns the soft limit in
// force afterwards.
rlim_t file_limit_raise();

// The most scanners working at once on `processors` processors. A scanner
// must finish its scan within its 5 s connection limits while it shares a
// processor with the others. Most bundles take 10 to 30 ms of processor time
// (the largest known, 134 plug-ins in 26 MB of Turtle, 2.5 s); with 8
// scanners per processor any scan of up to 600 ms finishes within 5 s of
// wall time, and a larger one that loses its connection is started again.
int jobs_cap(unsigned processors);

// The most scanners alive at once (working, or delivered and waiting to
// exit) with `file_limit` open files. Each holds two descriptors in scanhost
// (its standard-error pipe and its connection) and four more for a moment
// while it starts; half of the descriptors are kept for everything else,
// connections of strangers included.
int scanners_alive_cap(rlim_t file_limit);
