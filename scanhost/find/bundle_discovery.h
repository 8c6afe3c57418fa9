#pragma once
// Finding the bundles to scan: given paths, or the folders of the LV2 path.

#include <string>
#include <vector>

struct BundleSearch {
  std::vector<std::string> bundles;  // in the order found, each reached once
  std::vector<std::string> errors;   // one line per path that gave nothing
  std::vector<std::string> not_found;  // those of the paths that name nothing, made absolute
};

// The folders of the LV2 path: the entries of LV2_PATH when it is set and not
// empty (a leading "~/" meaning HOME), else ~/.lv2, /usr/local/lib/lv2,
// /usr/lib/lv2 and /usr/lib/x86_64-linux-gnu/lv2. Folders that do not exist
// are kept; the search skips them.
std::vector<std::string> lv2_path_folders(const char* lv2_path, const char* home);

// Each path is a bundle (a folder with manifest.ttl) or a folder whose *.lv2
// children are bundles, taken in name order. A bundle reached twice (by two
// paths or through a symbolic link) is listed once. With report_missing, a
// path that does not exist or holds no bundle gives an error line; without
// it such paths are skipped quietly (folders of the LV2 path). Relative
// paths are made absolute with the working folder.
BundleSearch bundles_find(const std::vector<std::string>& paths, bool report_missing);

// Whether the folder holds a manifest.ttl.
bool bundle_has_manifest(const std::string& folder);

// The bundles with the largest RDF data first (stable otherwise), so that the
// longest scans start early and do not trail at the end of a parallel run.
std::vector<std::string> bundles_largest_first(const std::vector<std::string>& bundles);
