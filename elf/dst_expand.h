#pragma once
// The loader's dynamic string tokens ($ORIGIN, $PLATFORM, $LIB) in a name or a search folder.

#include <optional>
#include <string>
#include <string_view>

// The values the tokens take; a token whose value is not given (nullptr) is
// left in place as written.
struct DstValues {
  const std::string* origin = nullptr;
  const std::string* platform = nullptr;
  const std::string* lib = nullptr;
};

// `text` with every token replaced, each written "$NAME" (not followed by a
// character of an identifier) or "${NAME}". No value when a token's given
// value is empty: the loader drops such an entry.
std::optional<std::string> dst_expand(std::string_view text, const DstValues& values);
