#pragma once
// The search for the specification bundles of the LV2 path, answered from
// the cache when it would read the same files as a search it remembers.

#include <cstdint>
#include <string>
#include <vector>

#include "scanhost/cache/fingerprint.h"
#include "scanhost/find/bundle_discovery.h"

class CacheSession;

// A search for the specification bundles of an LV2 path, remembered so
// that a run whose search would read the same files finds the same without
// reading them.
struct SpecSearchMemo {
  std::string folders;  // the LV2 path's folders, each ended by a NUL
  std::string inputs;   // what the search read (spec_search_fingerprint)
  std::string found;    // the specification bundles it found, joined with ":"
  std::string specs;    // those handed to the scanners, joined with ":"
};

// What a search reads: scanhost itself (it makes the search), every bundle
// of the listing with its manifest as the listing saw it (any bundle may
// become a specification bundle) and every file of the bundles `found` in it
// to be specification bundles. Two equal fingerprints mean that the search
// would find the same; incomplete when scanhost or one of those bundles
// could not be read. The bundles' fingerprints are taken from `prints`, or taken and
// kept there.
Fingerprint spec_search_fingerprint(const std::string& self_exe, const BundleSearch& listing,
                                    const std::vector<std::string>& found,
                                    FolderFingerprints& prints);

// The specification bundles that shape plug-in classes among the bundles of
// `listing` (lv2_path_bundles of `folders`, taken at `listed_at`), joined
// with ":". Answered by the cache, when one is given and remembers a search
// of the folders that read what the listing shows now; else searched, with
// a line for standard error per bundle that could not be told (see
// spec_bundles_find), and remembered, unless a line was written or a file
// changed too recently to be trusted. The specification bundles'
// fingerprints come from `prints`, or are taken and kept there.
std::string spec_search_cached(const std::string& self_exe, const std::vector<std::string>& folders,
                               const BundleSearch& listing, std::int64_t listed_at,
                               CacheSession* cache, FolderFingerprints& prints,
                               std::vector<std::string>& errors);
