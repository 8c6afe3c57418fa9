#pragma once
// Whether the program of --host can be a host process here: an ELF program
// for this machine that loads itself. Checked once, before anything is scanned.

#include <optional>
#include <string>

// What is wrong with the host program at `path` (absolute), in words that
// follow "scanhost: host PATH: "; empty when it is fit. `ld_library_path` is
// what its loader would see. A FIFO or device is never opened.
std::string host_program_problem(const std::string& path,
                                 const std::optional<std::string>& ld_library_path);
