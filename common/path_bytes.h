#pragma once
// Paths as bytes: whether one is UTF-8 text, and an exact text form of one
// that is not, for JSON, which holds only text.

#include <optional>
#include <string>

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates).
bool text_is_utf8(const std::string& bytes);

// The bytes with "%", control characters and every byte from 0x80 up as
// "%XX" (upper-case hexadecimal); other bytes as they are. Reversible, and
// always ASCII.
std::string path_percent_encode(const std::string& bytes);

// The bytes that `path_percent_encode` made `text` from; nothing when `text`
// is not exactly such a form (a "%" without two hexadecimal digits after it,
// a byte that should have been encoded, or one encoded that need not be).
std::optional<std::string> path_percent_decode(const std::string& text);

// A text that stands for `bytes` one to one: the bytes themselves when they
// are UTF-8 without "%", else their percent-encoded form.
std::string path_exact_text(const std::string& bytes);
