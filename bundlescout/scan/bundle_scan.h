#pragma once
// Scanning one bundle into its JSON report.

#include <lilv/lilv.h>

#include <cstdint>
#include <functional>
#include <string>

#include "bundlescout/scan/plugin_description.h"

// Describes one selected plug-in; the arguments are those of plugin_describe.
using PluginDescriber =
    std::function<PluginDescription(LilvWorld* world, const LilvPlugin* plugin,
                                    const LilvNode* preset_class, const LilvNode* see_also)>;

// Loads the bundle at `bundle_path` into a private lilv world, describes every
// plug-in it declares with `describe` and returns the JSON report (success or
// error form). Never throws: whatever `describe` throws becomes the error form
// of the report. No code of the bundle is loaded or run.
std::string bundle_scan(const std::string& bundle_path, int32_t request_id,
                        const std::string& token,
                        const PluginDescriber& describe = plugin_describe);

// A world holding the bundles of BUNDLESCOUT_SPECS, ready for bundle_scan_in;
// null when lilv cannot make one.
LilvWorld* specification_world_new();

// Makes the check of binaries that the environment asks for ready in this
// process, the host's load resolved and its symbol tables read, for the next
// scan here to take: a server calls it once, and each scan's process, a copy
// of the server, starts with it.
void binary_check_prepare();

// bundle_scan in `prepared`, a world from specification_world_new (or null:
// then the scan makes its own), which the scan takes over and frees. The
// report is the one bundle_scan gives: the prepared world holds what
// bundle_scan would load first.
std::string bundle_scan_in(LilvWorld* prepared, const std::string& bundle_path, int32_t request_id,
                           const std::string& token,
                           const PluginDescriber& describe = plugin_describe);

// The file URI of a file-system path; always ends in "/". Of the path's bytes
// only "%", "#", "?" and the backslash are percent-encoded.
std::string bundle_file_uri(const std::string& path);
