#pragma once
// Finding the bundles of the LV2 path and taking their fingerprints in one
// walk, so that a run with the cache looks at each bundle's files once.

#include "scanhost/cache/fingerprint.h"
#include "scanhost/find/bundle_discovery.h"

// A look at the entries of the LV2 path's folders (see lv2_path_bundles)
// that takes each bundle's fingerprint in the same walk, into `prints`.
BundleLook bundle_look_printing(FolderPrints& prints);
