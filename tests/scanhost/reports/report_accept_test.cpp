// Which messages count as a scan's report.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "scanhost/reports/report_accept.h"

namespace {

// The first row is accepted; each later row changes one thing, the claim or the scan it meets, so
// a wrong verdict points to one check.
TEST(ScanhostReportAccept, OneReportPerScanFromItsOwnRequestAndToken) {
  const std::string token(32, 'a');
  const ReportExpectation waiting{7, token, false};
  const ReportExpectation answered{7, token, true};
  // The report body is null in every claim, so the verdicts expected here rest on request, token
  // and the scan's state.
  const auto claim = [](std::int64_t request, const std::string& given) {
    return std::optional<ReportClaim>(ReportClaim{request, given, nullptr});
  };
  struct Case {
    const char* what;
    std::optional<ReportClaim> claim;
    const ReportExpectation* scan;
    bool accepted;
  };
  // The row beyond int claims 7 + 2^32 = 4294967303, which would become 7 if narrowed to 32 bits,
  // so the comparison has to use the full width.
  const Case cases[] = {
      {"its own request and token", claim(7, token), &waiting, true},
      {"not a report at all", std::nullopt, &waiting, false},
      {"a connection of no scan", claim(7, token), nullptr, false},
      {"another scan's request", claim(8, token), &waiting, false},
      {"a request beyond int", claim(7 + (std::int64_t{1} << 32), token), &waiting, false},
      {"another token", claim(7, std::string(32, 'b')), &waiting, false},
      {"a token cut short", claim(7, token.substr(1)), &waiting, false},
      {"an empty token", claim(7, ""), &waiting, false},
      {"a second report", claim(7, token), &answered, false},
  };
  for (const auto& c : cases) EXPECT_EQ(report_accept(c.claim, c.scan), c.accepted) << c.what;
}

}  // namespace
