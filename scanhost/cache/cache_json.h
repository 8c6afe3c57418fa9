#pragma once
// The JSON cache file of earlier releases, read once to fill the database
// that replaces it. Bundle paths that are not UTF-8 are kept in their exact
// percent-encoded form ("bundle_path"); fingerprints are read into the
// compact form the database holds.

#include <string>
#include <vector>

#include "scanhost/cache/cache_entry.h"

// The version of the file's layout that is read; others are not.
constexpr int kCacheJsonVersion = 2;

// A cache file's text taken apart.
struct CacheFile {
  std::vector<CacheSet> sets;  // the most recently written first
  std::string problem;         // why the text cannot be used; empty if it can
  bool foreign = false;        // it is no scanhost cache at all, not even a damaged one
};

// Reads a cache file's text. An empty text is an empty cache.
CacheFile cache_json_parse(const std::string& text);
