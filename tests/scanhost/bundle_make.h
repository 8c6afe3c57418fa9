#pragma once

#include <string>

// Creates a bundle folder with an empty manifest.ttl.
void make_bundle(const std::string& path);
