#pragma once
// The check of a plug-in's and its UIs' libraries, for the report.

#include <lilv/lilv.h>

#include "bundlescout/scan/library_uris.h"
#include "bundlescout/scan/plugin_description.h"
#include "elf/binary_check.h"

// Whether a host could load the plug-in's library (lv2:binary, entry point
// lv2_descriptor or lv2_lib_descriptor) and each of its UIs' (entry point
// lv2ui_descriptor), judged from the files' bytes by `checker`: nothing is
// loaded, mapped or run.
// A plug-in whose library loads but cannot name its URI gets
// kUnnamedUriWarning: its descriptors would not return it.
void plugin_binaries_check(const LilvPlugin* plugin, BinaryChecker& checker,
                           LibraryUriCache& library_uris, PluginDescription& description);

inline constexpr const char* kUnnamedUriWarning =
    "its library does not name this plug-in's URI: hosts will not find the plug-in in it";
