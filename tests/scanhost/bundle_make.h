#pragma once
// Empty bundle folders for scanhost's tests.

#include <string>

// Creates a bundle folder with an empty manifest.ttl.
void bundle_make(const std::string& path);
