#pragma once
// One run's use of the cache: which bundles it answers, what the run's scans
// add to it, and writing it back.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scanhost/cache/cache_file.h"
#include "scanhost/cache/remembered_lines.h"
#include "scanhost/find/fingerprint.h"
#include "scanhost/lines/scan_ending.h"
#include "scanhost/lines/scan_line.h"

struct CacheChoices {
  bool rescan = false;             // scan every bundle again
  bool retry_failed = false;       // scan again the bundles with a remembered failure
  double kill_after = kKillAfterDefault;  // the run's limits: seconds,
  std::uint64_t memory_limit = 0;  // and bytes per scanner (0: none)
  // The user named the file (--cache): a symbolic link to it is followed,
  // and its folder must exist (see cache_place_find).
  bool chosen = false;
};

struct CacheSplit {
  std::vector<std::string> to_scan;  // in the order given
  // The lines of the bundles the cache answers, in the order given, read
  // from the cache as they are taken. They need the session.
  std::unique_ptr<RememberedLines> remembered;
};

// What every entry depends on besides its bundle: scanhost itself (it makes
// the lines), the scanner, the specification bundles listed for it (each
// fingerprinted whole) and the language that lilv picks names in. Further
// members may be added (see cache_context_add_binary_check): the set is
// told apart by the whole text.
struct CacheContext {
  nlohmann::ordered_json value;
  bool recent = false;  // a part changed just now: nothing is stored
};

CacheContext cache_context(const std::string& self_exe, const std::string& scanner,
                           const char* specs, const char* lang);

// Adds whether the scanners check the plug-ins' libraries and, when they do,
// what their verdicts depend on outside the bundle: the loader's cache file
// (rewritten on every library install) and LD_LIBRARY_PATH.
void cache_context_add_binary_check(CacheContext& context, bool check, const std::string& ld_cache,
                                    const char* library_path);

// Adds the host program the check judges loading for (--host), by its
// identity, so that a changed or other host gets verdicts of its own. Nothing
// is added without one, so that the entries of runs without it stay valid.
void cache_context_add_host(CacheContext& context, const std::string& host);
// The host profile the scanners judge by, when there is one: its path and
// its fingerprint, so that an edited profile is a setting of its own.
void cache_context_add_host_profile(CacheContext& context, const std::string& profile);

class CacheSession {
 public:
  CacheSession(std::string path, CacheChoices choices);
  ~CacheSession();
  CacheSession(CacheSession&&) = default;

  // Opens the file. Returns the line for standard error when it could not
  // be used (it is then rebuilt, unless refused()), else empty. A cache that
  // cannot be written is read only, and left as it is.
  std::string open();

  // The search for specification bundles remembered for the folders (see
  // SpecSearchMemo), before read(); none with `rescan`.
  std::optional<SpecSearchMemo> spec_search(const std::string& folders);
  // Remembers a search when the run saves.
  void spec_search_keep(SpecSearchMemo search) { search_ = std::move(search); }

  // Reads the set of the context, which the run's lines belong to. Returns
  // the line for standard error when it could not be read, else empty.
  std::string read(CacheContext context);

  // Whether the path may not become the cache at all (a folder, a special
  // file, another program's file, a link at the default place, another
  // user's folder on its way, ...): the run must stop before it writes
  // anything.
  bool refused() const { return refused_; }

  // Fingerprints the bundles and splits them into those to scan and the
  // lines of those the cache answers. The fingerprints that the run took
  // before, in `fingerprints`, are taken over.
  CacheSplit split(const std::vector<std::string>& bundles,
                   FolderFingerprints* fingerprints = nullptr);

  // The lines for standard error, once: when the cache failed while the
  // lines were read, and how many of its rows did not match their sums
  // (entries and the remembered search); else empty. The bundles of the
  // lines not read were scanned, and the search made again.
  std::string read_problem();

  // Takes the line of a bundle scanned in this run.
  void record(const ScanLine& line, bool interrupted);

  // Writes what changed, once, at the run's end. Returns the line for
  // standard error on failure, or when the cache can only be read and the
  // run found what it would keep.
  std::string save();

 private:
  class Served;
  // Reads the line of a bundle the split answered (see RememberedLines::next).
  void served_read(const std::string& bundle, Ending ending, RememberedLine& line);
  // Nothing more is read: the connection closes.
  void served_done();

  std::string path_;
  std::string file_;  // the path resolved, where the database is read
  std::optional<CacheOpen> opened_;       // between open() and read()
  std::optional<SpecSearchMemo> search_;  // to be remembered
  CacheContext context_;
  std::string context_text_;
  CacheChoices choices_;
  CacheEntries entries_;
  std::unique_ptr<StoredLines> lines_;  // reads the entries' lines
  bool had_problem_ = false;
  std::string read_problem_;
  std::size_t damaged_ = 0;  // rows that did not match their sums
  bool refused_ = false;
  std::string unwritable_;  // why the cache can only be read; empty if it can be written
  bool most_recent_ = false;                         // the set is the most recently used
  std::string stamp_;                                // of the file as read
  // The entries the split answered bundles with, to be written back when the
  // file was replaced or emptied meanwhile: as many as kKeptMax bytes of
  // lines allow; the others are scanned again in a later run.
  static constexpr std::size_t kKeptMax = std::size_t{2} << 20;
  CacheEntries served_;
  std::size_t kept_bytes_ = 0;
  bool keep_served_ = false;  // the run scans bundles: what it served is kept
  bool served_any_ = false;
  std::int64_t taken_ = 0;                           // when the fingerprints were taken
  std::map<std::string, Fingerprint> fingerprints_;  // of the bundles to scan
  CacheChanges changes_;
};
