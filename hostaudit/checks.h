#pragma once

#include <string>

// Loads every library the host executable needs and the fixed list of further
// libraries; appends a line per missing one and the install command to `body`.
void check_libraries(const std::string& host_executable, std::string& body);

// Looks for the required programs in the shell's search path; appends a line
// per missing one and its install advice to `body`.
void check_programs(std::string& body);
