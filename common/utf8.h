#pragma once
// UTF-8, checked and repaired by one reading of its sequences: no overlong
// forms, no surrogates, nothing above U+10FFFF.

#include <string>

// Whether `bytes` is well-formed UTF-8.
bool utf8_valid(const std::string& bytes);

// The text with every byte that does not belong to a well-formed UTF-8
// sequence replaced by U+FFFD. A WebSocket text message must be valid UTF-8:
// the library refuses to send anything else, so without this a report naming
// a path in another encoding would never arrive.
std::string utf8_repair(const std::string& text);
