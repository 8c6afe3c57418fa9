#pragma once
// The cache's file: told apart from anything else at its path before SQLite
// opens it, opened for a run's reads, and updated under a lock, or replaced
// whole by a new database renamed over it.

#include <memory>
#include <optional>
#include <string>

#include "scanhost/cache/cache_store.h"

// $XDG_CACHE_HOME/scanhost/cache.sqlite when XDG_CACHE_HOME is an absolute
// path, else $HOME/.cache/scanhost/cache.sqlite; empty without either.
std::string cache_default_path(const char* xdg_cache_home, const char* home);

// The cache file opened for a run's reads, before a set is chosen: a
// database of ours, in one read transaction for all that the run reads (one
// look at the log, and entries and lines of one moment).
struct CacheOpen {
  std::unique_ptr<SqliteDb> db;
  std::string problem;   // see CacheRead
  bool foreign = false;  // see CacheRead
  std::string stamp;
};

// Opens the cache at `path` as cache_read does, without choosing a set.
// The descriptor it looks at the file through stays open as long as the
// connection does (see sqlite_file_close).
CacheOpen cache_file_open(const std::string& path, bool read_only = false);

struct CacheRead {
  CacheEntries entries;                // of the context asked for
  std::unique_ptr<StoredLines> lines;  // when set, the entries' lines are left empty and read here
  bool most_recent = false;            // that context's set is the most recently used one
  std::string problem;   // why a file that exists could not be used; empty if it could
  bool foreign = false;  // no scanhost cache at all
  std::string stamp;     // tells the file apart from one that replaces or empties it
};

// Reads the set of `context` from the cache at `path`. A missing file is an
// empty cache without a problem. A file that cannot be read, is not a
// database of ours, has another version or is damaged gives a problem and
// no entries. A special file is never opened in a way that could wait, and
// a file that another user than this one or root owns, or that group or
// others may write, is not read. With `read_only` (the cache cannot be
// written), the database is opened for reading only, and without locks or
// log when it has no log beside it: a folder that cannot be written could
// not hold those, and no run could write the database there meanwhile.
CacheRead cache_read(const std::string& path, const std::string& context, bool read_only = false);

// Reads the set of `context` from the cache that cache_file_open opened.
CacheRead cache_set_read(CacheOpen open, const std::string& context);

// The stamp of the file at `path` now (see CacheRead); empty when there is none.
std::string cache_stamp(const std::string& path);

// What a run writes into the cache (see cache_update).
struct CacheUpdate {
  std::string path;
  // The user named the file (--cache): a link to it is followed, and its
  // folder must exist; else the folders are made (see cache_place_find).
  bool chosen = false;
  std::string context;   // the text of the set's context
  CacheChanges changes;  // an entry to store, or nullopt to forget the bundle
  // Entries written only when the database holds no set for the context
  // (it was replaced or emptied meanwhile).
  CacheEntries kept;
  std::optional<SpecSearchMemo> search;  // when given, remembered for its folders
};

// Applies the update to the database as it is now, in one transaction (see
// store_changes_write), so that runs at once lose none of each other's
// entries and a run killed meanwhile leaves the previous state whole. A
// scanhost cache of this user's that is not a database of this version
// (damaged, of another version, or empty) is replaced whole by renaming a
// new database over it; temporary files that earlier runs left behind are
// removed. A file that is no scanhost cache, or that another user owns, is
// left alone. Returns the problem, or empty.
std::string cache_update(const CacheUpdate& update);
