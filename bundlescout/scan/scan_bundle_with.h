#pragma once

#include <lilv/lilv.h>

#include <cstdint>
#include <functional>
#include <string>

#include "bundlescout/scan/plugin_description.h"

// Describes one selected plug-in; the arguments are those of describe_plugin.
using PluginDescriber =
    std::function<PluginDescription(LilvWorld* world, const LilvPlugin* plugin,
                                    const LilvNode* preset_class, const LilvNode* see_also)>;

// scan_bundle with the describe step supplied by the caller; scan_bundle passes
// describe_plugin. Never throws: whatever `describe` throws becomes the error
// form of the report.
std::string scan_bundle_with(const std::string& bundle_path, int32_t request_id,
                             const std::string& token, const PluginDescriber& describe);
