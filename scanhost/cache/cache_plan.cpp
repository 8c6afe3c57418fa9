#include "scanhost/cache/cache_plan.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "scanhost/cache/fingerprint.h"
#include "scanhost/cache/spec_search_memo.h"
#include "scanner_contract/scanner_contract.h"

namespace {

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
// get their fingerprints in the same walk, into `prints`.
BundleSearch lv2_path_listing(const CacheAsk& ask, CacheSession* cache,
                              FolderFingerprints& prints) {
  if (!ask.paths.empty()) {
    return std::getenv(kSpecsVariable) ? BundleSearch{} : lv2_path_bundles(ask.folders);
  }
  return lv2_path_bundles(ask.folders, cache ? bundle_look_printing(prints) : BundleLook{});
}

// The specification bundles handed to every scanner.
std::string specs_choose(const CacheAsk& ask, const BundleSearch& listing, std::int64_t listed_at,
                         CacheSession* cache, FolderFingerprints& prints) {
  // The user's own list, when there is one, is handed on as it is.
  if (const char* specs = std::getenv(kSpecsVariable)) return specs;
  std::vector<std::string> errors;
  // Only the bundles that shape plug-in classes change a report; loading
  // the others costs every scanner time.
  const std::string specs =
      spec_search_cached(ask.self, ask.folders, listing, listed_at, cache, prints, errors);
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

CachePlan cache_open(const CacheAsk& ask) {
  CachePlan plan;
  const std::string opened = session_open(ask, plan.session);
  // A cache refused takes no part in the searches.
  CacheSession* cache = plan.session && !plan.session->refused() ? plan.session.get() : nullptr;
  const std::int64_t listed_at = fingerprint_now();
  FolderFingerprints prints;
  const BundleSearch listing = lv2_path_listing(ask, cache, prints);
  plan.specs = specs_choose(ask, listing, listed_at, cache, prints);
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
  CacheSplit split = cache->split(plan.search.bundles, &prints);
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
