#include "scanhost/cache/spec_search_memo.h"

#include <algorithm>
#include <cstdint>

#include "common/paths.h"
#include "scanhost/cache/cache_session.h"
#include "scanhost/find/spec_bundles.h"
#include "scanhost/find/spec_classes.h"

namespace {

// The folders as the cache tells searches apart: each ended by a NUL.
std::string folders_key(const std::vector<std::string>& folders) {
  // A path cannot hold a NUL, so {"a", "bc"} and {"ab", "c"} get different keys, where plain
  // joining would give "abc" for both.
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

}  // namespace

Fingerprint spec_search_fingerprint(const std::string& self_exe, const BundleSearch& listing,
                                    const std::vector<std::string>& found,
                                    FolderFingerprints& prints) {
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
  for (const auto& bundle : found) fingerprint_add(all, prints.of(bundle));
  return all;
}

std::string spec_search_cached(const std::string& self_exe, const std::vector<std::string>& folders,
                               const BundleSearch& listing, std::int64_t listed_at,
                               CacheSession* cache, FolderFingerprints& prints,
                               std::vector<std::string>& errors) {
  const std::string key = folders_key(folders);
  if (cache) {
    if (const auto memo = cache->spec_search(key)) {
      const Fingerprint now =
          spec_search_fingerprint(self_exe, listing, joined_split(memo->found), prints);
      if (now.complete && now.value == memo->inputs) return memo->specs;
    }
  }
  const SpecSearch found = spec_bundles_find(listing.bundles);
  errors.insert(errors.end(), found.errors.begin(), found.errors.end());
  // Taken before the classes are read from the bundles found, so that a
  // change meanwhile shows next time.
  const Fingerprint read = spec_search_fingerprint(self_exe, listing, found.bundles, prints);
  const std::string specs = spec_bundles_join(spec_bundles_shaping_classes(found.bundles));
  if (cache && found.errors.empty() && read.complete && !fingerprint_is_recent(read, listed_at)) {
    cache->spec_search_keep({key, read.value, spec_bundles_join(found.bundles), specs});
  }
  return specs;
}
