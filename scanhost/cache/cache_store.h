#pragma once
// The database where scanhost remembers each bundle's line, so that a bundle
// whose files have not changed is not scanned again: its tables, the sets
// of entries, the remembered searches and their sums. Every entry holds the
// line as it was printed, whatever its members, and the fingerprint of the
// bundle when its scan started. Entries are kept in sets, one per context
// (the scanner, the specification bundles handed to it, ...) that shaped
// them, so that a run under other settings leaves the others' entries be.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "scanhost/cache/cache_entry.h"
#include "scanhost/cache/spec_search_memo.h"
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

// How long a run waits for another run to finish writing.
constexpr std::chrono::seconds kCachePatience{10};

// Sets kept, the most recently used first: a run under one-off settings
// costs its own scans, and does not push out the usual set.
constexpr std::size_t kMaxCacheSets = 4;

// An entry to store, or nullopt to forget the bundle, by bundle path.
using CacheChanges = std::map<std::string, std::optional<CacheEntry>>;

// Reads the lines of a set's entries from the database when they are
// needed, rather than all of them at once.
class StoredLines {
 public:
  StoredLines(std::unique_ptr<SqliteDb> db, std::int64_t set);
  ~StoredLines();
  enum class Read {
    kWhole,    // the row's sum matches
    kDamaged,  // it does not: neither text nor facts may be used
    kNone,     // no row, or it could not be read (see problem())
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

// Settings of every connection: wait for other runs rather than fail, and
// let readers and the one writer work at once (a connection that only
// reads leaves the file's journal mode as it is).
bool store_prepare(SqliteDb& db, bool read_only = false);

// The tables of a new database, marked as this program's.
bool store_create(SqliteDb& db);

// Whether a failure says the file is damaged, rather than that it could not
// be reached (busy past the patience, a read error, no room).
bool store_damage_code(int code);

// The words for a failure of the database.
std::string store_problem(const SqliteDb& db);

// The number of the set of `context` and whether it is the most recently
// used one, with its entries (without their lines) added to `entries`; 0
// when the database holds no set for the context, -1 when it cannot be read.
std::int64_t store_set_read(SqliteDb& db, const std::string& context, CacheEntries& entries,
                            bool& most_recent);

// The search remembered for the folders; none when the database holds none
// or cannot be read (a failure is noted on `db`), or when its row does not
// match its sum: `damaged` is then set.
std::optional<SpecSearchMemo> store_search_read(SqliteDb& db, const std::string& folders,
                                                bool& damaged);

// Applies `changes` to the set of `context` in one transaction; `kept` are
// written only into a set made new (the database held none for the
// context). That set becomes the most recently used; sets beyond
// kMaxCacheSets are dropped. `search`, when given, is remembered for its
// folders, in place of the one remembered before; searches beyond
// kMaxCacheSets are dropped, the least recently stored first.
bool store_changes_write(SqliteDb& db, const std::string& context, const CacheChanges& changes,
                         const CacheEntries& kept, const SpecSearchMemo* search);

// The sums that rows are written with and checked against: an entry of the
// set numbered `set`, and a remembered search.
std::uint64_t cache_entry_sum(std::int64_t set, const std::string& bundle, const CacheEntry& entry);
std::uint64_t cache_search_sum(const SpecSearchMemo& search);

// The line that an entry holds, read back; nothing for a text that is no
// line (a damaged entry).
std::optional<ScanLine> cache_line_read(const std::string& text);

// Sets the entry's line and facts from the line as its scan ended: the line
// as the earlier form of the cache printed it, read back from its text (so
// with U+FFFD for stray bytes) and marked cached, and the facts of that.
// False for a line that cannot be read back (it nests too deep).
bool cache_entry_line_set(CacheEntry& entry, const ScanLine& line);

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
