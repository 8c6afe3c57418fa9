#pragma once
// The file where scanhost remembers each bundle's line, so that a bundle
// whose files have not changed is not scanned again. Every entry holds the
// line as it was printed, whatever its members, and the fingerprint of the
// bundle when its scan started. The whole file depends on a context (the
// scanner, the specification bundles handed to it, ...): another context
// makes every entry stale.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "scanhost/scan_ending.h"

// The version of the file's layout; a file of another version is rebuilt.
constexpr int kCacheVersion = 1;

// Largest cache file read; a larger one is rebuilt.
constexpr std::size_t kMaxCacheBytes = 256u << 20;

struct CacheEntry {
  nlohmann::ordered_json fingerprint;  // of the bundle before its scan
  double kill_after = 0;               // the limits its scan ran under
  std::uint64_t memory_limit = 0;      // (bytes; 0: none)
  nlohmann::ordered_json line;         // as printed, with "cached" false
};

using CacheEntries = std::map<std::string, CacheEntry>;  // by bundle path

struct CacheRead {
  CacheEntries entries;  // empty for another context
  std::string problem;   // why a file that exists could not be used; empty if it could
};

// $XDG_CACHE_HOME/scanhost/cache.json when XDG_CACHE_HOME is an absolute
// path, else $HOME/.cache/scanhost/cache.json; empty without either.
std::string cache_default_path(const char* xdg_cache_home, const char* home);

// Reads the cache file at `path`. A missing file is an empty cache without a
// problem; one that cannot be read, is too large, is not JSON, has another
// version or a damaged entry gives a problem and no entries.
CacheRead cache_read(const std::string& path, const nlohmann::ordered_json& context);

// Whether a line with this ending may be remembered: reports, and failures
// that the bundle caused. Endings that are not the bundle's fault (the run
// was interrupted, the scanner could not start, the connection failed) are
// not.
bool cache_keeps_ending(Ending ending);

// Applies `changes` (an entry to store, or nullopt to forget the bundle) to
// the cache file as it is now on disk, under a lock, so that runs at once
// lose none of each other's entries. Entries of bundles that no longer exist
// are dropped; the file is replaced whole by renaming a temporary file over
// it. Returns the problem, or empty.
std::string cache_update(const std::string& path, const nlohmann::ordered_json& context,
                         const std::map<std::string, std::optional<CacheEntry>>& changes);
