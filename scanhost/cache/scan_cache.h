#pragma once
// The database where scanhost remembers each bundle's line, so that a bundle
// whose files have not changed is not scanned again. Every entry holds the
// line as it was printed, whatever its members, and the fingerprint of the
// bundle when its scan started. Entries are kept in sets, one per context
// (the scanner, the specification bundles handed to it, ...) that shaped
// them, so that a run under other settings leaves the others' entries be.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scanhost/cache/cache_entry.h"
#include "scanhost/cache/sqlite_db.h"
#include "scanhost/lines/scan_ending.h"
#include "scanhost/lines/scan_line.h"

// Marks the file as this program's (PRAGMA application_id), and the version
// of its tables (PRAGMA user_version); a file of another version is rebuilt.
// Version 2 holds lines as printed from the cache, with their facts;
// version 3 also the searches for specification bundles; version 4 a sum of
// every row (row_sum), checked before the row is used; version 5 facts with
// the refusals of the host judged for.
constexpr std::uint32_t kCacheApplicationId = 0x53634831;
constexpr int kCacheVersion = 5;

// Largest file read that is not a database (a JSON cache of an earlier
// release); a larger one may be anything.
constexpr std::size_t kMaxCacheJsonBytes = 256u << 20;

// Sets kept, the most recently used first: a run under one-off settings
// costs its own scans, and does not push out the usual set.
constexpr std::size_t kMaxCacheSets = 4;

// $XDG_CACHE_HOME/scanhost/cache.sqlite when XDG_CACHE_HOME is an absolute
// path, else $HOME/.cache/scanhost/cache.sqlite; empty without either.
std::string cache_default_path(const char* xdg_cache_home, const char* home);

// The JSON cache that earlier releases kept beside the database at `path`
// (cache.json in its folder): read once, when the database does not exist.
std::string cache_json_path(const std::string& path);

// Reads the lines of a set's entries from the database when they are
// needed, rather than all of them at once.
class CacheLines {
 public:
  CacheLines(std::unique_ptr<SqliteDb> db, std::int64_t set);
  ~CacheLines();
  enum class Read {
    whole,    // the row's sum matches
    damaged,  // it does not: neither text nor facts may be used
    none,     // no row, or it could not be read (see problem())
  };
  // The bundle's line into `text` and its facts into `facts`, checked
  // against the row's sum with the columns read before (`compared`). The
  // strings' memory is reused.
  Read line(const std::string& bundle, const CacheEntry& compared, std::string& text,
            std::string& facts);
  // Why a line could not be read (a damaged database); empty while none failed.
  const std::string& problem() const { return problem_; }

 private:
  std::unique_ptr<SqliteDb> db_;
  std::int64_t set_;
  std::unique_ptr<SqliteStatement> find_;
  std::string problem_;
};

// A search for the specification bundles of an LV2 path, remembered so
// that a run whose search would read the same files finds the same without
// reading them.
struct SpecSearchMemo {
  std::string folders;  // the LV2 path's folders, each ended by a NUL
  std::string inputs;   // what the search read (spec_search_fingerprint)
  std::string found;    // the specification bundles it found, joined with ":"
  std::string specs;    // those handed to the scanners, joined with ":"
};

// The cache file opened for a run's reads, before a set is chosen: a
// database of ours, in one read transaction for all that the run reads (one
// look at the log, and entries and lines of one moment), or the sets of a
// JSON cache of an earlier release.
struct CacheOpen {
  std::unique_ptr<SqliteDb> db;
  std::vector<CacheSet> json_sets;
  std::string problem;   // see CacheRead
  bool foreign = false;  // see CacheRead
  std::string stamp;
  bool convert = false;  // the sets come from a JSON cache: to be written as a database
};

// Opens the cache at `path` as cache_read does, without choosing a set.
// The descriptor it looks at the file through stays open as long as the
// connection does (see sqlite_file_close).
CacheOpen cache_open(const std::string& path, const std::string& json_path = {},
                     bool read_only = false);

// The search remembered for the folders; none when the database holds none
// or cannot be read (the set's read then says why), or when its row does not
// match its sum: `damaged` is then set.
std::optional<SpecSearchMemo> cache_spec_search(CacheOpen& open, const std::string& folders,
                                                bool& damaged);

// The sums that rows are written with and checked against: an entry of the
// set numbered `set`, and a remembered search.
std::uint64_t cache_entry_sum(std::int64_t set, const std::string& bundle, const CacheEntry& entry);
std::uint64_t cache_search_sum(const SpecSearchMemo& search);

struct CacheRead {
  CacheEntries entries;              // of the context asked for
  std::unique_ptr<CacheLines> lines;  // when set, the entries' lines are left empty and read here
  bool most_recent = false;  // that context's set is the most recently used one
  std::string problem;       // why a file that exists could not be used; empty if it could
  bool foreign = false;      // no scanhost cache at all, or too large to tell
  std::string stamp;         // tells the file apart from one that replaces or empties it
  bool convert = false;      // the entries come from a JSON cache: to be written as a database
};

// Reads the set of `context` from the cache at `path`. A missing file is an
// empty cache without a problem; its entries come from the JSON cache at
// `json_path` when that is given and holds them. A file that cannot be read,
// is not a database of ours, has another version or is damaged gives a
// problem and no entries; so does a JSON cache of an earlier release that
// is damaged, while a whole one gives its entries. A special file is never
// opened in a way that could wait, and a file that another user than this
// one or root owns, or that group or others may write, is not read. With
// `read_only` (the cache cannot be written), the database is opened for
// reading only, and without locks or log when it has no log beside it: a
// folder that cannot be written could not hold those, and no run could
// write the database there meanwhile.
CacheRead cache_read(const std::string& path, const std::string& context,
                     const std::string& json_path = {}, bool read_only = false);

// Reads the set of `context` from the cache that cache_open opened.
CacheRead cache_set_read(CacheOpen open, const std::string& context);

// The line that an entry holds, read back; nothing for a text that is no
// line (a damaged entry).
std::optional<ScanLine> cache_line_read(const std::string& text);

// Sets the entry's line and facts from the line as its scan ended: the line
// as the earlier form of the cache printed it, read back from its text (so
// with U+FFFD for stray bytes) and marked cached, and the facts of that.
// False for a line that cannot be read back (it nests too deep).
bool cache_entry_line_set(CacheEntry& entry, const ScanLine& line);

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
// the set of `context` in the database as it is now, in one transaction, so
// that runs at once lose none of each other's entries and a run killed
// meanwhile leaves the previous state whole; `kept` are entries written
// only when the database holds no set for the context (it was replaced or
// emptied meanwhile). That set becomes the most recently used; sets beyond
// kMaxCacheSets are dropped. `search`, when given, is remembered for its
// folders, in place of the one remembered before; searches beyond
// kMaxCacheSets are dropped, the least recently stored first. A scanhost
// cache of this user's that is not a database of this version (damaged, of
// another version, a JSON cache, which `json_path` may also name, or empty)
// is replaced whole by renaming a new database over it; temporary files that
// earlier runs left behind are removed. A file that is no scanhost cache, or
// that another user owns, is left alone. The place is found as
// cache_place_find says: with `chosen` (the user named the file) a link to
// it is followed, and its folder must exist; else the folders are made.
// Returns the problem, or empty.
std::string cache_update(const std::string& path, const std::string& context,
                         const std::map<std::string, std::optional<CacheEntry>>& changes,
                         const CacheEntries& kept = {}, bool chosen = false,
                         const std::string& json_path = {}, const SpecSearchMemo* search = nullptr);
