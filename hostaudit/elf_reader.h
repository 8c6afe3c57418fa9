#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

// The DT_NEEDED names of a 64-bit ELF file, in dynamic-table order, exactly as
// stored. No value when the file cannot be opened, is not 64-bit ELF, or one of
// the structures leading to the names does not fit in it.
std::optional<std::vector<std::string>> read_needed_libraries(const std::string& path);

// The same for an ELF image read from `in`, which must be seekable.
std::optional<std::vector<std::string>> read_needed_libraries(std::istream& in);
