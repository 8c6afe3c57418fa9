#pragma once
// Scanners pass bundle texts through as raw bytes; before such text is parsed
// as JSON, every byte sequence that is not valid UTF-8 becomes U+FFFD.

#include <string>

// Returns the text with each maximal invalid subpart replaced by U+FFFD
// (EF BF BD); valid UTF-8 comes back unchanged.
std::string utf8_repair(const std::string& text);
