#include "common/paths.h"

#include <unistd.h>

#include <cerrno>

std::string path_absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return path;
    buffer.resize(buffer.size() * 2);
  }
  std::string folder = buffer.data();
  // Leading "." pieces name the working folder itself.
  std::size_t start = 0;
  while (start < path.size() && path[start] == '.' &&
         (start + 1 == path.size() || path[start + 1] == '/')) {
    ++start;
    while (start < path.size() && path[start] == '/') ++start;
  }
  if (start == path.size()) return folder;
  if (folder.back() != '/') folder += '/';
  return folder + path.substr(start);
}

std::vector<std::string> path_list_split(std::string_view list) {
  std::vector<std::string> fields;
  for (;;) {
    const std::size_t colon = list.find(':');
    fields.emplace_back(list.substr(0, colon));
    if (colon == std::string_view::npos) return fields;
    list.remove_prefix(colon + 1);
  }
}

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
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const auto decoded = static_cast<unsigned char>(high << 4 | low);
    if (!byte_needs_escape(decoded)) return std::nullopt;
    bytes += static_cast<char>(decoded);
    i += 2;
  }
  return bytes;
}
