#pragma once
// Reading a report message: nothing in it is trusted beyond its JSON shape.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

struct ReportClaim {
  std::int64_t request = 0;       // the "Request" it claims to answer
  std::string token;              // the "Token" it carries
  nlohmann::ordered_json report;  // the whole report in its own key order
};

// Largest report message accepted on a connection. The largest report of
// the installed bundles is 55 KB (134 plug-ins, about 400 bytes each); 4 MiB
// leaves room for some 10 000 plug-ins and keeps what one message may make
// the host hold (payload and parsed form) to a few tens of MB.
constexpr std::size_t kMaxReportBytes = 4u << 20;

// Parses a report message (the WebSocket layer has already refused text
// messages that are not UTF-8). Gives nothing for text that is not a JSON object
// with an integer "Request" and a string "Token", or that nests deeper than a
// report ever does.
std::optional<ReportClaim> report_read(const std::string& payload);

// Whether the report is in the error form (it has an "Error" member).
bool report_is_error(const nlohmann::ordered_json& report);

// The number of plug-in objects that the report lists.
std::size_t report_plugin_count(const nlohmann::ordered_json& report);
