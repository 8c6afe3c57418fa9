#pragma once
// Whether a message is the report of the scan its connection belongs to:
// nothing in it is trusted beyond its JSON shape, and it must echo that
// scan's request and its fresh token.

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

// What a started scan holds that its report must match.
struct ReportExpectation {
  int request = 0;
  std::string token;
  bool has_report = false;  // one already taken
};

// A message counts as the report of `scan` (null: its connection belongs to
// no scan still waiting) when it reads as a report, answers that scan's own
// request with that scan's token, and is the scan's first.
bool report_accept(const std::optional<ReportClaim>& claim, const ReportExpectation* scan);

// Per-scan secrets: 32 lower-case hexadecimal digits from 16 bytes of
// getrandom. Throws std::system_error when the kernel gives no randomness.
std::string token_generate();

// Compares in time that depends only on the expected token's length, so a
// forger learns nothing from how fast a guess is turned down.
bool token_equal(const std::string& expected, const std::string& given);
