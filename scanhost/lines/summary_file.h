#pragma once
// Writing the run's summary document to the file that --summary-json names:
// whole or not at all, and never through a symbolic link.

#include <string>

// Whether `path` may become the summary: absent in a folder that exists, or
// a regular file. A symbolic link, a folder, a device or a FIFO is refused.
// Returns the reason, or empty text.
std::string summary_file_check(const std::string& path);

// Writes `text` to a new file beside `path` (created exclusively, so no
// link planted there is followed) and renames it over `path`: a reader sees
// the old file or the whole new one. Returns the reason it failed, or
// empty text; a failed write leaves no file of its own behind.
std::string summary_file_write(const std::string& path, const std::string& text);
