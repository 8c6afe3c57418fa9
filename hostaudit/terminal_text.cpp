/*
 * Copies text byte by byte and writes control bytes as visible escapes: 0x1b becomes the four
 * characters \x1b.
 */
#include "hostaudit/terminal_text.h"

#include <fmt/format.h>

std::string terminal_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, because bytes from 0x80 up could otherwise be negative, fall below 0x20 and be
    // escaped, which would break UTF-8 text.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7f)
      out += fmt::format("\\x{:02x}", byte);
    else
      out += c;
  }
  return out;
}
