#pragma once
// The LV2 specification bundles of the LV2 path, which scanners load so that
// plug-in classes get their labels.

#include <string>
#include <vector>

// Whether the manifest text declares an lv2:Specification and no lv2:Plugin.
bool manifest_is_specification(const std::string& manifest_text, std::string& spec_uri);

// The specification bundles among the bundles of the folders, in LV2 path
// order; of two bundles for one specification the first is kept. Paths with
// ":" are left out, since they cannot be listed in BUNDLESCOUT_SPECS.
std::vector<std::string> spec_bundles_find(const std::vector<std::string>& folders);

// The list joined with ":", as BUNDLESCOUT_SPECS expects.
std::string spec_bundles_join(const std::vector<std::string>& bundles);
