#pragma once
// The file where scanhost remembers each bundle's line, so that a bundle
// whose files have not changed is not scanned again. Every entry holds the
// line as it was printed, whatever its members, and the fingerprint of the
// bundle when its scan started. Entries are kept in sets, one per context
// (the scanner, the specification bundles handed to it, ...) that shaped
// them, so that a run under other settings leaves the others' entries be.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scanhost/cache/cache_text.h"
#include "scanhost/lines/scan_ending.h"

// Largest cache file read; a larger one is rebuilt.
constexpr std::size_t kMaxCacheBytes = 256u << 20;

// Sets kept, the most recently written first: a run under one-off settings
// costs its own scans, and does not push out the usual set.
constexpr std::size_t kMaxCacheSets = 4;

struct CacheRead {
  CacheEntries entries;      // of the context asked for
  bool most_recent = false;  // that context's set is the first in the file
  std::string problem;       // why a file that exists could not be used; empty if it could
  bool foreign = false;      // no scanhost cache at all (see CacheFile), or too large to tell
  std::string stamp;         // tells the file apart from any that replaces or changes it
};

// $XDG_CACHE_HOME/scanhost/cache.json when XDG_CACHE_HOME is an absolute
// path, else $HOME/.cache/scanhost/cache.json; empty without either.
std::string cache_default_path(const char* xdg_cache_home, const char* home);

// Reads the cache file at `path`. A missing file is an empty cache without a
// problem; one that cannot be read, is too large, is not a regular file, is
// not JSON, has another version or a damaged entry gives a problem and no
// entries. A special file is never opened in a way that could wait.
CacheRead cache_read(const std::string& path, const nlohmann::ordered_json& context);

// The stamp of the file at `path` now (see CacheRead); empty when there is none.
std::string cache_stamp(const std::string& path);

// Whether a line with this ending may be remembered: reports, and failures
// that the bundle caused. Endings that are not the bundle's fault (the run
// was interrupted, the scanner could not start, the connection failed, the
// machine had no resources for the scanner) are not.
bool cache_keeps_ending(Ending ending);

// Whether a crash by this signal may be
// remembered: only signals that the bundle's data can bring about in the
// scanner itself. A SIGKILL or SIGTERM that scanhost did not send came from
// outside (the out-of-memory killer, a user) and says nothing about the bundle.
bool cache_keeps_crash(int signal);

// Applies `changes` (an entry to store, or nullopt to forget the bundle) to
// the set of `context` in the cache file as it is now on disk, under a
// lock, so that runs at once lose none of each other's entries; `kept` are
// entries written back only for bundles the file holds none of. That set
// becomes the first; sets beyond kMaxCacheSets are dropped, and entries of
// bundles that no longer exist. The file is replaced whole by renaming a
// temporary file over it, where a symbolic link to it points; temporary
// files that earlier runs left behind are removed. With `chosen` (the user
// named the file), its folder must exist and a file that is no scanhost
// cache is left alone. Returns the problem, or empty.
std::string cache_update(const std::string& path, const nlohmann::ordered_json& context,
                         const std::map<std::string, std::optional<CacheEntry>>& changes,
                         const CacheEntries& kept = {}, bool chosen = false);
