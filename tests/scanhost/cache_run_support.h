#pragma once
// What the tests of scanhost runs with a cache share: a bed of stand-in
// bundles with its own cache home, and readers of the lines and the cache.
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

// File times within this of a run are not trusted by the cache, so fixtures
// must be older than that before a run whose results are to be kept.
void let_files_age();

std::string base_name(const std::string& path);

// Runs a query on the cache database, read-only, and returns the first
// column of every row.
std::vector<std::string> db_query(const std::string& file, const std::string& sql);

// A folder of stand-in bundles, a cache home and a log of scanner calls.
class CacheBed {
 public:
  CacheBed();

  std::string bundles() const { return dir_.file("bundles"); }
  std::string bundle(const std::string& name) const { return bundles() + "/" + name; }
  std::string cache_file() const { return dir_.file("xdg/scanhost/cache.sqlite"); }

  ProcessResult run(std::vector<std::string> args, const std::vector<std::string>& paths = {});

  EnvChanges env() const;

  // The bundles the scanner was called for since the last call, by name.
  std::set<std::string> calls();

  // The bundles that the cache's most recently used set holds, by name.
  std::set<std::string> cached_bundles() const;

 private:
  TempDir dir_;
};

// The lines by bundle name, as printed; a line that is not JSON fails.
std::map<std::string, std::string> lines_by_name(const std::string& out);

std::size_t count_cached(const std::map<std::string, std::string>& lines);

std::string with_cached_true(std::string line);

using Names = std::set<std::string>;

// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::string& folder);
