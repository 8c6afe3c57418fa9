#pragma once
// The lines of a program's output, for comparing outputs whose lines come in
// any order.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The lines of `text`, without their line feeds, sorted.
std::vector<std::string> sorted_lines(const std::string& text);

// Every line of `out` parsed strictly as JSON; a line that is not JSON fails
// the test.
std::vector<nlohmann::json> output_lines(const std::string& out);
