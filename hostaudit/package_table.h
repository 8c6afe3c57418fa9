#pragma once
// The packages that provide each library and program, per system family.

#include <array>
#include <string_view>
#include <unordered_map>

#include "hostaudit/distribution.h"

// Package names of one key, one per family kDebianOlder..kVoid (column
// number - 1).
using PackageRow = std::array<std::string_view, 9>;

// Key (library soname or program name) to its packages. Built on first use,
// read-only afterwards; every view points at constant text.
const std::unordered_map<std::string_view, PackageRow>& package_table();

// Package that provides `entry` on `family`: an entry with alternatives
// ("a|b|c") is looked up by its first one. Empty when the key has no row or
// the family has no column (kNone).
std::string_view package_lookup(std::string_view entry, DistroFamily family);
