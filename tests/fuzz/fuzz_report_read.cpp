// Any message a local process sends to scanhost's port: reading it must never
// crash, and whatever it accepts carries exactly the fields it claims.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scanhost/reports/report_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string payload(reinterpret_cast<const char*>(data), size);
  const auto claim = report_read(payload);
  if (!claim) return 0;
  if (!claim->report.is_object()) std::abort();
  if (claim->report.at("Token").get<std::string>() != claim->token) std::abort();
  report_is_error(claim->report);
  report_plugin_count(claim->report);
  return 0;
}
