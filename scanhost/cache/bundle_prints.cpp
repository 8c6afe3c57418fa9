/*
 * Builds a callback that fingerprints a folder entry and fills in its bundle details from the same
 * look; it holds `prints` by reference, so `prints` must outlive it.
 */
#include "scanhost/cache/bundle_prints.h"

#include <cstdint>
#include <string>
#include <utility>

BundleLook bundle_look_printing(FolderPrints& prints) {
  return [&prints](int folder_fd, const std::string& name, const std::string& path,
                   BundleEntry& entry) {
    // Read before the files, so a change made while they are read is not older than this time.
    const std::int64_t taken = fingerprint_now();
    BundleSeen seen;
    Fingerprint print = fingerprint_bundle_at(folder_fd, name, path, seen);
    if (!seen.listed) return false;
    entry.bundle = seen.bundle;
    if (!seen.bundle) return true;
    entry.manifest = {seen.manifest.size, seen.manifest.mtime, seen.manifest.ctime,
                      seen.manifest.ino};
    entry.identity = {seen.dev, seen.ino};
    prints.put(path, std::move(print), taken);
    return true;
  };
}
