#pragma once
// The LV2 specification bundles of the LV2 path, which scanners load so that
// plug-in classes get their labels.

#include <cstddef>
#include <string>
#include <vector>

// Whether the manifest text declares an lv2:Specification and no lv2:Plugin.
// The parser recurses once per nesting level: run it on text of strangers
// only in a child process, as spec_bundles_find does.
bool manifest_is_specification(const std::string& manifest_text, std::string& spec_uri);

// Specification manifests are a few hundred bytes; more than this is not read.
constexpr std::size_t kManifestMax = std::size_t{1} << 20;

struct SpecSearch {
  std::vector<std::string> bundles;  // the specification bundles found
  std::vector<std::string> errors;   // one line per bundle that could not be told
};

// The specification bundles among the bundles of the LV2 path (as
// lv2_path_bundles lists them), in their order; of two bundles for one
// specification the first is kept. Paths with ":" are left out, since they
// cannot be listed in BUNDLESCOUT_SPECS.
//
// Any user may put a bundle in the LV2 path, so a manifest is never parsed in
// scanhost's own process: only its first kManifestMax bytes are read, and
// those that mention a specification are parsed in a child process. A
// bundle whose manifest cannot be read or parsed counts as no
// specification bundle and gives an error line. Call it while scanhost runs
// one thread.
SpecSearch spec_bundles_find(const std::vector<std::string>& bundles);

// The list joined with ":", as BUNDLESCOUT_SPECS expects.
std::string spec_bundles_join(const std::vector<std::string>& bundles);
