#pragma once
// The lines of a program's output, for comparing outputs whose lines come in
// any order.

#include <string>
#include <vector>

// The lines of `text`, without their line feeds, sorted.
std::vector<std::string> sorted_lines(const std::string& text);
