#pragma once
// The text of the cache file: its entries, in sets by the context that
// shaped them, read from and written to JSON. Bundle paths that are not
// UTF-8 are kept in their exact percent-encoded form ("bundle_path").

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The version of the file's layout; a file of another version is rebuilt.
constexpr int kCacheVersion = 2;

struct CacheEntry {
  nlohmann::ordered_json fingerprint;  // of the bundle before its scan
  double kill_after = 0;               // the limits its scan ran under
  std::uint64_t memory_limit = 0;      // (bytes; 0: none)
  nlohmann::ordered_json line;         // as printed, with "cached" false

  bool operator==(const CacheEntry& other) const {
    return fingerprint == other.fingerprint && kill_after == other.kill_after &&
           memory_limit == other.memory_limit && line == other.line;
  }
};

using CacheEntries = std::map<std::string, CacheEntry>;  // by bundle path

// The entries made under one context.
struct CacheSet {
  nlohmann::ordered_json context;
  CacheEntries entries;
};

// A cache file's text taken apart.
struct CacheFile {
  std::vector<CacheSet> sets;  // the most recently written first
  std::string problem;         // why the text cannot be used; empty if it can
  bool foreign = false;        // it is no scanhost cache at all, not even a damaged one
};

// Reads a cache file's text. An empty text is an empty cache.
CacheFile cache_parse(const std::string& text);

// The text of a cache file holding `sets`, in that order.
std::string cache_text(const std::vector<CacheSet>& sets);
