#pragma once
// Text made valid UTF-8, for a WebSocket text message.

#include <string>

namespace velmor::net {

// The text with every byte that does not belong to a well-formed UTF-8
// sequence replaced by U+FFFD. A WebSocket text message must be valid UTF-8:
// the library refuses to send anything else, so without this a report naming
// a path in another encoding would never arrive.
std::string utf8_repair(const std::string& text);

}  // namespace velmor::net
