#pragma once
// The loader's cache of library names (/etc/ld.so.cache), in glibc's format
// "glibc-ld.so.cache1.1", read bounded; nothing of it is trusted.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The texts are views into the cache's image, which the cache keeps.
struct LdCacheEntry {
  std::string_view name;  // the key, a soname
  std::string_view path;  // where the library is
  std::int32_t flags = 0;
  std::uint64_t hwcap = 0;
  std::string_view hwcaps_subdir;  // the glibc-hwcaps name of an extension entry, else ""
};

struct LdCache {
  std::shared_ptr<const std::string> image;
  std::vector<LdCacheEntry> entries;  // in file order
};

// Parses a cache image; no value (and `problem` set) when it is not one, or
// when it holds more entries than any real system's cache (100 000).
std::optional<LdCache> ld_cache_parse(std::string image, std::string& problem);

// Reads and parses the file at `path` (at most 8 MiB); no value when it is
// missing, unreadable, malformed or too large, as the loader then goes without it.
std::optional<LdCache> ld_cache_read(const std::string& path);

// The path the loader takes from the cache for `name`: of the entries for
// this machine, the best glibc-hwcaps entry whose subfolder is in
// `hwcaps_subdirs` (best first), else the first plain entry. Nullopt when none.
std::optional<std::string> ld_cache_lookup(const LdCache& cache, std::string_view name,
                                           const std::vector<std::string>& hwcaps_subdirs);
