#pragma once
// The scan report: compact JSON written by fixed templates. Texts are byte
// strings; only the escaping below is applied, UTF-8 is neither checked nor
// changed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bundlescout/scan/plugin_description.h"

// Escapes `length` bytes for use inside a JSON string (no surrounding quotes).
std::string json_escape(const char* bytes, std::size_t length);

// A JSON array of strings: ["a","b"], or [] when empty.
std::string string_list(const std::vector<std::string>& entries);

// One plug-in object of the report.
std::string plugin_object(const PluginDescription& description);

// The success form; `plugin_objects` are texts made by plugin_object.
std::string success_report(const std::string& bundle_path, int32_t request_id,
                           const std::string& token,
                           const std::vector<std::string>& plugin_objects);

// The error form, with an empty plug-in list.
std::string error_report(const std::string& bundle_path, int32_t request_id,
                         const std::string& token, const char* message, std::size_t length);
