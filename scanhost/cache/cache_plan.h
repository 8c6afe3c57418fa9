#pragma once
// The run's plan, made with the cache: the specification bundles every
// scanner is handed (answered by a search the cache remembers when that
// would read the same files), the bundles to scan, and the lines that the
// cache remembers for the others. The bundles' fingerprints are taken as the
// LV2 path is listed, and stay with the cache.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scanhost/cache/cache_session.h"
#include "scanhost/find/fingerprint.h"
#include "scanhost/cache/remembered_lines.h"
#include "scanhost/find/bundle_discovery.h"
#include "scanhost/lines/scan_line.h"

// What the run asks of the cache.
struct CacheAsk {
  bool use = true;   // false: no cache at all (--no-cache)
  std::string path;  // the file the user named (--cache); empty: the default place
  CacheChoices choices;
  std::vector<std::string> paths;    // the bundles named; none: those of the LV2 path
  std::vector<std::string> folders;  // of the LV2 path
  std::string self;                  // scanhost's own program
  std::string scanner;
  // What the scanners' verdicts depend on besides the bundle (see CacheContext).
  bool check_binaries = false;
  std::optional<std::string> host_library_path;  // none: LD_LIBRARY_PATH
  std::string host;
  std::string host_profile;
};

struct CachePlan {
  // The run's use of the cache; none without one. Declared first: the
  // remembered lines are read through it.
  std::unique_ptr<CacheSession> session;
  bool refused = false;  // the cache may not be used at all: the run stops before any scan
  std::string specs;     // the specification bundles for every scanner, joined with ":"
  BundleSearch search;   // the bundles named, or those of the LV2 path
  std::vector<std::string> to_scan;  // in the order found
  std::unique_ptr<RememberedLines> remembered;
  // Takes the line of each scan of the run; empty without a cache.
  std::function<void(const ScanLine& line, bool interrupted)> on_line;
};

// What a search reads: scanhost itself (it makes the search), every bundle
// of the listing with its manifest as the listing saw it (any bundle may
// become a specification bundle) and every file of the bundles `found` in it
// to be specification bundles. Two equal fingerprints mean that the search
// would find the same; incomplete when scanhost or one of those bundles
// could not be read. The bundles' fingerprints are taken from
// `fingerprints`, or taken and kept there.
Fingerprint spec_search_fingerprint(const std::string& self_exe, const BundleSearch& listing,
                                    const std::vector<std::string>& found,
                                    FolderFingerprints& fingerprints);

// The specification bundles that shape plug-in classes among the bundles of
// `listing` (lv2_path_bundles of `folders`, taken at `listed_at`), joined
// with ":". Answered by the cache, when one is given and remembers a search
// of the folders that read what the listing shows now; else searched, with
// a line for standard error per bundle that could not be told (see
// spec_bundles_find), and remembered, unless a line was written or a file
// changed too recently to be trusted. The specification bundles'
// fingerprints come from `fingerprints`, or are taken and kept there.
std::string spec_search_cached(const std::string& self_exe, const std::vector<std::string>& folders,
                               const BundleSearch& listing, std::int64_t listed_at,
                               CacheSession* cache, FolderFingerprints& fingerprints,
                               std::vector<std::string>& errors);

// Opens the cache, unless it is not used, before anything is searched: it
// may remember the search for specification bundles. Then lists the
// bundles, chooses the specification bundles and splits the bundles into
// those to scan and those the cache answers. The searches' lines for
// standard error are written first, then the cache's.
CachePlan cache_open(const CacheAsk& ask);

// Writes back what the run's scans found, with the lines for standard error
// about the cache written.
void cache_save(CachePlan& plan);
