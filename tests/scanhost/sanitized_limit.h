#pragma once
// A scanner built with AddressSanitizer reserves terabytes of address space
// for its shadow memory, so no address-space limit lets it start: the tests
// that have scanhost start such scanners lift the limit on its command line,
// right after the program: {SCANHOST_PATH, SANITIZED_NO_MEMORY_LIMIT "-q", ...}.
#if defined(__SANITIZE_ADDRESS__)
#define SANITIZED_NO_MEMORY_LIMIT "--memory-limit=0",
#else
#define SANITIZED_NO_MEMORY_LIMIT
#endif
