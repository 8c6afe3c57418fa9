/*
 * Turns path bytes into ASCII text and back. Both directions share one rule for which bytes need
 * escaping: the encoder escapes exactly those, and the decoder refuses text that departs from it,
 * so each byte string has a single encoded form.
 */
#include "common/path_bytes.h"

#include <nlohmann/json.hpp>

namespace {

bool byte_needs_escape(unsigned char byte) {
  return byte == '%' || byte < 0x20 || byte >= 0x7F;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case is not what the encoder writes
}

}  // namespace

bool text_is_utf8(const std::string& bytes) {
  // The JSON writer checks UTF-8 strictly and throws on the first fault.
  try {
    (void)nlohmann::json(bytes).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

std::string path_percent_encode(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte_needs_escape(byte)) {
      text += '%';
      text += digits[byte >> 4];
      text += digits[byte & 0xF];
    } else {
      text += c;
    }
  }
  return text;
}

std::optional<std::string> path_percent_decode(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte != '%') {
      if (byte_needs_escape(byte)) return std::nullopt;
      bytes += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%2" is refused, "%25" gives "%".
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const auto decoded = static_cast<unsigned char>(high << 4 | low);
    // "%41" is refused because the encoder writes "A" plainly.
    if (!byte_needs_escape(decoded)) return std::nullopt;
    bytes += static_cast<char>(decoded);
    i += 2;
  }
  return bytes;
}

std::string path_exact_text(const std::string& bytes) {
  // A "%" forces encoding even in valid UTF-8: the name "a%FF" becomes "a%25FF", so it cannot be
  // confused with "a" followed by the byte 0xFF, which becomes "a%FF".
  if (bytes.find('%') == std::string::npos && text_is_utf8(bytes)) return bytes;
  return path_percent_encode(bytes);
}
