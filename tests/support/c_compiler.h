#pragma once
// The build's C compiler, for fixtures made at test time.

#include <string>
#include <vector>

// Runs the C compiler of the build with `arguments` (no shell reads them), in
// `folder` when one is given; fails the test when it does not succeed.
void c_compile(const std::vector<std::string>& arguments, const std::string& folder = "");
