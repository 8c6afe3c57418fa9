#pragma once

#include <string>

// Creates a bundle folder with an empty manifest.ttl.
void bundle_make(const std::string& path);
