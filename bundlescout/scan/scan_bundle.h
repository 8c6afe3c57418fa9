#pragma once

#include <cstdint>
#include <string>

// Loads the bundle at `bundle_path` into a private lilv world, describes every
// plug-in it declares and returns the JSON report (success or error form).
// Never throws; no code of the bundle is loaded or run.
std::string scan_bundle(const std::string& bundle_path, int32_t request_id,
                        const std::string& token);

// The file URI of a file-system path; always ends in "/". Of the path's bytes
// only "%", "#", "?" and the backslash are percent-encoded.
std::string bundle_file_uri(const std::string& path);
