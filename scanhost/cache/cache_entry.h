#pragma once
// What the cache remembers of one bundle, and the entries of one set of
// settings.

#include <cstdint>
#include <map>
#include <string>

struct CacheEntry {
  std::string fingerprint;         // of the bundle before its scan (Fingerprint::value)
  double kill_after = 0;           // the limits its scan ran under
  std::uint64_t memory_limit = 0;  // (bytes; 0: none)
  std::string ending;              // the line's ending, by name
  std::string line;                // as a run prints it from the cache, "cached" true
  std::string facts;               // the line's facts (line_facts_encode)

  bool operator==(const CacheEntry& other) const {
    return fingerprint == other.fingerprint && kill_after == other.kill_after &&
           memory_limit == other.memory_limit && ending == other.ending && line == other.line &&
           facts == other.facts;
  }
};

using CacheEntries = std::map<std::string, CacheEntry>;  // by bundle path
