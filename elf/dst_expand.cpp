/*
 * Copies a text once from left to right and swaps in values where a '$' starts a known token. The
 * public function tries the names in turn and asks a helper how many characters the match covers.
 * An inserted value is not scanned again, so a '$' inside it stays.
 */
#include "elf/dst_expand.h"

#include <cstddef>
#include <utility>

namespace {

bool identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Length of the token `name` at `at` ("NAME" or "{NAME}", the bare form
// not followed by a character of an identifier); 0 when it is not there.
std::size_t token_length(std::string_view text, std::size_t at, std::string_view name) {
  const bool curly = at < text.size() && text[at] == '{';
  const std::size_t start = at + (curly ? 1 : 0);
  if (text.substr(start, name.size()) != name) return 0;
  const std::size_t end = start + name.size();
  if (curly) return end < text.size() && text[end] == '}' ? name.size() + 2 : 0;
  if (end < text.size() && identifier_char(text[end])) return 0;
  return name.size();
}

}  // namespace

std::optional<std::string> dst_expand(std::string_view text, const DstValues& values) {
  const std::pair<std::string_view, const std::string*> tokens[] = {
      {"ORIGIN", values.origin}, {"PLATFORM", values.platform}, {"LIB", values.lib}};
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$') {
      out += text[i];
      continue;
    }
    bool replaced = false;
    for (const auto& [name, value] : tokens) {
      if (value == nullptr) continue;
      const std::size_t length = token_length(text, i + 1, name);
      if (length == 0) continue;
      if (value->empty()) return std::nullopt;
      out += *value;
      // The length leaves out the '$', which the loop's own ++i steps over: in "$LIB/x" i goes
      // from 0 to 3, then to the '/' at 4.
      i += length;
      replaced = true;
      break;
    }
    // What follows the '$' is copied by later rounds, so "$LIBX" comes out unchanged.
    if (!replaced) out += '$';
  }
  return out;
}
