#include "scanhost/cache/cache_plan.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "common/paths.h"
#include "scanhost/find/spec_bundles.h"
#include "scanhost/find/spec_classes.h"
#include "scanner_contract/scanner_contract.h"

namespace {

// The folders as the cache tells searches apart: each ended by a NUL.
std::string folders_key(const std::vector<std::string>& folders) {
  std::string key;
  for (const auto& folder : folders) {
    key += folder;
    key.push_back('\0');
  }
  return key;
}

// The bundles of a list that spec_bundles_join made.
std::vector<std::string> joined_split(const std::string& joined) {
  if (joined.empty()) return {};
  return path_list_split(joined);
}

// Opens the session, unless there is no cache. Returns the line for
// standard error, written once the searches have said theirs.
std::string session_open(const CacheAsk& ask, std::unique_ptr<CacheSession>& session) {
  if (!ask.use) return {};
  const std::string path =
      ask.path.empty() ? cache_default_path(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"))
                       : ask.path;
  if (path.empty()) return "scanhost: no cache: neither XDG_CACHE_HOME nor HOME is set";
  CacheChoices choices = ask.choices;
  choices.chosen = !ask.path.empty();
  session = std::make_unique<CacheSession>(path, choices);
  return session->open();
}

// The bundles of the LV2 path, when the run needs them: to scan them, or to
// find the specification bundles among them. Bundles to scan with a cache
// get their fingerprints in the same walk, into `fingerprints`.
BundleSearch lv2_path_listing(const CacheAsk& ask, CacheSession* cache,
                              FolderFingerprints& fingerprints) {
  if (!ask.paths.empty()) {
    return std::getenv(kSpecsVariable) ? BundleSearch{} : lv2_path_bundles(ask.folders);
  }
  return lv2_path_bundles(ask.folders,
                          cache ? bundle_look_fingerprinting(fingerprints) : BundleLook{});
}

// The specification bundles handed to every scanner.
std::string specs_choose(const CacheAsk& ask, const BundleSearch& listing, std::int64_t listed_at,
                         CacheSession* cache, FolderFingerprints& fingerprints) {
  // The user's own list, when there is one, is handed on as it is.
  if (const char* specs = std::getenv(kSpecsVariable)) return specs;
  std::vector<std::string> errors;
  // Only the bundles that shape plug-in classes change a report; loading
  // the others costs every scanner time.
  const std::string specs =
      spec_search_cached(ask.self, ask.folders, listing, listed_at, cache, fingerprints, errors);
  for (const auto& line : errors) std::cerr << line << "\n";
  return specs;
}

// The bundles named on the command line, or else those of the LV2 path.
BundleSearch bundles_search(const CacheAsk& ask, const BundleSearch& listing) {
  BundleSearch search = ask.paths.empty() ? listing : bundles_find(ask.paths, true);
  for (const auto& line : search.errors) std::cerr << line << "\n";
  if (ask.paths.empty() && search.bundles.empty()) {
    std::cerr << "scanhost: no LV2 bundle in the LV2 path\n";
  }
  return search;
}

// What every entry of the run depends on besides its bundle.
CacheContext context_make(const CacheAsk& ask, const std::string& specs) {
  CacheContext context = cache_context(ask.self, ask.scanner, specs.c_str(), std::getenv("LANG"));
  cache_context_add_binary_check(
      context, ask.check_binaries, "/etc/ld.so.cache",
      ask.host_library_path ? ask.host_library_path->c_str() : std::getenv("LD_LIBRARY_PATH"));
  cache_context_add_host(context, ask.host);
  cache_context_add_host_profile(context, ask.host_profile);
  return context;
}

}  // namespace

Fingerprint spec_search_fingerprint(const std::string& self_exe, const BundleSearch& listing,
                                    const std::vector<std::string>& found,
                                    FolderFingerprints& fingerprints) {
  Fingerprint all;
  all.complete = true;
  fingerprint_add(all, fingerprint_file(self_exe));
  // The manifests, as the listing saw them.
  Fingerprint manifests;
  manifests.complete = listing.manifests.size() == listing.bundles.size();
  for (std::size_t i = 0; i < listing.bundles.size() && i < listing.manifests.size(); ++i) {
    const ManifestSeen& seen = listing.manifests[i];
    FingerprintFile file;
    file.name = listing.bundles[i];
    file.size = seen.size;
    file.mtime = seen.mtime_ns;
    file.ctime = seen.ctime_ns;
    file.ino = seen.ino;
    manifests.value += fingerprint_file_value(file);
    manifests.newest = std::max({manifests.newest, seen.mtime_ns, seen.ctime_ns});
  }
  fingerprint_add(all, manifests);
  for (const auto& bundle : found) fingerprint_add(all, fingerprints.of(bundle));
  return all;
}

std::string spec_search_cached(const std::string& self_exe, const std::vector<std::string>& folders,
                               const BundleSearch& listing, std::int64_t listed_at,
                               CacheSession* cache, FolderFingerprints& fingerprints,
                               std::vector<std::string>& errors) {
  const std::string key = folders_key(folders);
  if (cache) {
    if (const auto memo = cache->spec_search(key)) {
      const Fingerprint now =
          spec_search_fingerprint(self_exe, listing, joined_split(memo->found), fingerprints);
      if (now.complete && now.value == memo->inputs) return memo->specs;
    }
  }
  const SpecSearch found = spec_bundles_find(listing.bundles);
  errors.insert(errors.end(), found.errors.begin(), found.errors.end());
  // Taken before the classes are read from the bundles found, so that a
  // change meanwhile shows next time.
  const Fingerprint read = spec_search_fingerprint(self_exe, listing, found.bundles, fingerprints);
  const std::string specs = spec_bundles_join(spec_bundles_shaping_classes(found.bundles));
  if (cache && found.errors.empty() && read.complete && !fingerprint_is_recent(read, listed_at)) {
    cache->spec_search_keep({key, read.value, spec_bundles_join(found.bundles), specs});
  }
  return specs;
}

CachePlan cache_open(const CacheAsk& ask) {
  CachePlan plan;
  const std::string opened = session_open(ask, plan.session);
  // A cache refused takes no part in the searches.
  CacheSession* cache = plan.session && !plan.session->refused() ? plan.session.get() : nullptr;
  const std::int64_t listed_at = fingerprint_now();
  FolderFingerprints fingerprints;
  const BundleSearch listing = lv2_path_listing(ask, cache, fingerprints);
  plan.specs = specs_choose(ask, listing, listed_at, cache, fingerprints);
  plan.search = bundles_search(ask, listing);
  if (!opened.empty()) std::cerr << opened << "\n";
  if (!plan.session) {
    plan.to_scan = plan.search.bundles;
    return plan;
  }
  // Nothing has been written yet, and nothing will be.
  plan.refused = plan.session->refused();
  if (plan.refused) return plan;
  const std::string problem = cache->read(context_make(ask, plan.specs));
  if (!problem.empty()) std::cerr << problem << "\n";
  CacheSplit split = cache->split(plan.search.bundles, &fingerprints);
  plan.to_scan = std::move(split.to_scan);
  plan.remembered = std::move(split.remembered);
  plan.on_line = [cache](const ScanLine& line, bool interrupted) {
    cache->record(line, interrupted);
  };
  return plan;
}

void cache_save(CachePlan& plan) {
  if (!plan.session) return;
  const std::string read_problem = plan.session->read_problem();
  if (!read_problem.empty()) std::cerr << read_problem << "\n";
  const std::string problem = plan.session->save();
  if (!problem.empty()) std::cerr << problem << "\n";
}
