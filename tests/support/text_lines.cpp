/*
 * Splits at line feeds and sorts; duplicates and blank lines stay, and a final line feed adds no
 * line.
 */
#include "tests/support/text_lines.h"

#include <algorithm>
#include <sstream>

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}
