#pragma once
// A path made absolute against the working folder, without resolving it.

#include <string>

// The path made absolute against the working folder: a relative path gets
// the folder and "/" in front, without its leading "." pieces ("." and "./"
// alone give the folder). An absolute or empty path, or any path when the
// working folder cannot be read, is returned as it is. Nothing else is
// resolved: ".." and symbolic links stay.
std::string path_absolute(const std::string& path);
