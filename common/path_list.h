#pragma once
// Splitting ':'-separated lists of folders.

#include <string>
#include <string_view>
#include <vector>

// Splits a ':'-separated list (PATH, LV2_PATH, RUNPATH and the like) into its
// fields, empty ones included: each caller has its own rule for those.
std::vector<std::string> path_list_split(std::string_view list);
