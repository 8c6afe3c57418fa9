#pragma once
// --help and --version for a program whose arguments are not options.

#include <optional>

// The answer to "--help" or "--version" given as the whole first argument:
// `usage`, or "NAME VERSION" and a line feed, on standard output, and the
// exit status (0; 1, with "NAME: write error: " and the reason on standard
// error, when standard output cannot take it). Nothing for any other command
// line, which the program then runs as ever.
std::optional<int> program_info_answer(int argc, const char* const argv[], const char* name,
                                       const char* usage);
