#pragma once
// Paths: made absolute, split from lists, and written as exact text for JSON,
// which holds only text while a path is bytes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The path made absolute against the working folder: a relative path gets
// the folder and "/" in front, without its leading "." pieces ("." and "./"
// alone give the folder). An absolute or empty path, or any path when the
// working folder cannot be read, is returned as it is. Nothing else is
// resolved: ".." and symbolic links stay.
std::string path_absolute(const std::string& path);

// Splits a ':'-separated list (PATH, LV2_PATH, RUNPATH and the like) into its
// fields, empty ones included: each caller has its own rule for those.
std::vector<std::string> path_list_split(std::string_view list);

// The bytes with "%", control characters and every byte from 0x80 up as
// "%XX" (upper-case hexadecimal); other bytes as they are. Reversible, and
// always ASCII.
std::string path_percent_encode(const std::string& bytes);

// The bytes that `path_percent_encode` made `text` from; nothing when `text`
// is not exactly such a form (a "%" without two hexadecimal digits after it,
// a byte that should have been encoded, or one encoded that need not be).
std::optional<std::string> path_percent_decode(const std::string& text);
