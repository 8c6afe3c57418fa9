#include "scanhost/reports/report_check.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "scanner_contract/scanner_contract.h"

namespace {

// A report nests three levels (report, plug-in list, plug-in, URI list);
// anything far deeper is not a report and would only cost stack later.
constexpr int kMaxDepth = 16;

struct TooDeep : std::runtime_error {
  TooDeep() : std::runtime_error("too deep") {}
};

}  // namespace

std::optional<ReportClaim> report_read(const std::string& payload) {
  if (payload.size() > kMaxReportBytes) return std::nullopt;
  nlohmann::ordered_json parsed;
  try {
    parsed = nlohmann::ordered_json::parse(
        payload, [](int depth, nlohmann::ordered_json::parse_event_t, nlohmann::ordered_json&) {
          if (depth > kMaxDepth) throw TooDeep();
          return true;
        });
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!parsed.is_object()) return std::nullopt;
  const auto request = parsed.find(kReportRequestKey);
  const auto token = parsed.find(kReportTokenKey);
  if (request == parsed.end() || token == parsed.end()) return std::nullopt;
  if (!token->is_string()) return std::nullopt;
  ReportClaim claim;
  if (request->is_number_integer() && !request->is_number_unsigned()) {
    claim.request = request->get<std::int64_t>();
  } else if (request->is_number_unsigned() &&
             request->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    claim.request = static_cast<std::int64_t>(request->get<std::uint64_t>());
  } else {
    return std::nullopt;
  }
  claim.token = token->get<std::string>();
  claim.report = std::move(parsed);
  return claim;
}

bool report_is_error(const nlohmann::ordered_json& report) {
  return report.is_object() && report.contains(kReportErrorKey);
}

std::size_t report_plugin_count(const nlohmann::ordered_json& report) {
  if (!report.is_object()) return 0;
  const auto plugins = report.find(kReportPluginsKey);
  return plugins != report.end() && plugins->is_array() ? plugins->size() : 0;
}

bool report_accept(const std::optional<ReportClaim>& claim, const ReportExpectation* scan) {
  return claim && scan && claim->request == scan->request && !scan->has_report &&
         token_equal(scan->token, claim->token);
}

std::string token_generate() {
  unsigned char bytes[16];
  size_t have = 0;
  while (have < sizeof bytes) {
    const ssize_t n = getrandom(bytes + have, sizeof bytes - have, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    have += static_cast<size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += digits[b >> 4];
    token += digits[b & 15];
  }
  return token;
}

bool token_equal(const std::string& expected, const std::string& given) {
  unsigned char diff = expected.size() == given.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= static_cast<unsigned char>(static_cast<unsigned char>(expected[i]) ^ g);
  }
  return diff == 0;
}
