#pragma once
// Finding the bundles to scan: given paths, or the folders of the LV2 path.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "scanhost/find/fingerprint.h"

// A bundle's manifest.ttl as stat saw it when the bundle was found.
struct ManifestSeen {
  std::int64_t size = 0, mtime_ns = 0, ctime_ns = 0;
  std::uint64_t ino = 0;
};

struct BundleSearch {
  std::vector<std::string> bundles;  // in the order found, each reached once
  std::vector<std::string> errors;   // one line per path that gave nothing
  std::vector<std::string> not_found;  // those of the paths that name nothing, made absolute
  // Of lv2_path_bundles only: each bundle's manifest, in the order of `bundles`.
  std::vector<ManifestSeen> manifests;
};

// The folders of the LV2 path, read as lilv reads them, so that the list is
// the one every lilv-based host sees: when LV2_PATH is set, its non-empty
// entries (set but empty: no folder at all), each with "$NAME" (upper-case
// letters, digits, "_") replaced by that variable's value when it is set and
// "~" before "/" or at the end by HOME (an entry that needs HOME while it is
// unset is left out); when unset, ~/.lv2, /usr/local/lib/lv2, /usr/lib/lv2
// and /usr/lib/x86_64-linux-gnu/lv2. Folders that do not exist are kept; the
// search skips them.
std::vector<std::string> lv2_path_folders(const char* lv2_path, const char* home);

// What a look at an entry of a folder tells: whether it is a bundle (a
// folder, or a link to one, holding a manifest.ttl that is a regular file),
// and if so its manifest and identity (the device and inode of the folder
// it leads to).
struct BundleEntry {
  bool bundle = false;
  ManifestSeen manifest;
  std::pair<std::uint64_t, std::uint64_t> identity;
};

// A look at the entry `name` of the open folder `folder_fd` (`path` is the
// entry's path); false when it cannot tell, and the entry is then looked at
// with stat.
using BundleLook = std::function<bool(int folder_fd, const std::string& name,
                                      const std::string& path, BundleEntry& entry)>;

// The bundles of the LV2 path's folders, as lilv loads them: every entry of
// each folder, whatever its name (plainname/, other.LV2/, .hidden/), that is
// a folder (or a link to one) holding manifest.ttl; the folder itself is not
// one even when it holds a manifest. Folders in the order given, entries in
// name order; a bundle reached twice is listed once. Nothing is reported.
// Each manifest is seen before anything reads it, so that a later change
// to it shows. Entries are looked at with stat, or first with `look`.
BundleSearch lv2_path_bundles(const std::vector<std::string>& folders,
                              const BundleLook& look = {});

// Each path is a bundle (a folder with manifest.ttl) or a folder whose
// children holding manifest.ttl are bundles, whatever their names, taken in
// name order. A bundle reached twice (by two paths or through a symbolic
// link) is listed once. With report_missing, a path that does not exist or
// holds no bundle gives an error line, once however often and however it is
// spelt (x.lv2, ./x.lv2, $PWD/x.lv2); without it such paths are skipped
// quietly. Relative paths are made absolute with the working folder.
BundleSearch bundles_find(const std::vector<std::string>& paths, bool report_missing);

// Whether the folder holds a manifest.ttl.
bool bundle_has_manifest(const std::string& folder);

// The bundles with the largest RDF data first (stable otherwise), so that the
// longest scans start early and do not trail at the end of a parallel run.
std::vector<std::string> bundles_largest_first(const std::vector<std::string>& bundles);

// A look at the entries of the LV2 path's folders (see lv2_path_bundles)
// that takes each bundle's fingerprint in the same walk, into `fingerprints`, so
// that a run with the cache looks at each bundle's files once.
BundleLook bundle_look_fingerprinting(FolderFingerprints& fingerprints);
