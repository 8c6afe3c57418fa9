#pragma once
// LV2 bundles written by the tests, of a chosen size.

#include <string>

// Writes an LV2 bundle "NAME.lv2" into `folder` with `plugins` plug-ins of
// `ports_per_plugin` control input ports each, all in one data file, and
// returns its path. Plug-in i has the URI "urn:test:NAME:i" and the name
// "Plugin i".
std::string test_bundle_write(const std::string& folder, const std::string& name, int plugins,
                              int ports_per_plugin);
