// Which messages count as a scan's report: the shapes taken and those
// refused, the scan's own request and token, and the tokens themselves.
#include <cstdint>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scanhost/reports/report_check.h"

namespace {

TEST(ReportCheck, ShapesThatAreTakenOrRefused) {
  struct Case {
    std::string payload;
    bool taken;
    std::int64_t request;
  };
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  const Case cases[] = {
      {R"({"Bundle":"/b","Request":7,"Token":"t","Plugins":[]})", true, 7},
      {R"({"Request":-1,"Token":""})", true, -1},
      // Not a report: no object, a missing or mistyped member, broken JSON.
      {R"([1,2])", false, 0},
      {R"({"Token":"t"})", false, 0},
      {R"({"Request":7})", false, 0},
      {R"({"Request":"7","Token":"t"})", false, 0},
      {R"({"Request":7.5,"Token":"t"})", false, 0},
      {R"({"Request":7,"Token":7})", false, 0},
      {R"({"Request":7,"Token":"t")", false, 0},
      {"", false, 0},
      // Nesting far deeper than any report.
      {R"({"Request":7,"Token":"t","Plugins":)" + deep + "}", false, 0},
  };
  for (const auto& c : cases) {
    const auto claim = report_read(c.payload);
    EXPECT_EQ(claim.has_value(), c.taken) << c.payload;
    if (claim) {
      EXPECT_EQ(claim->request, c.request);
    }
  }
  const auto claim = report_read(R"({"Request":1,"Token":"t","Error":"x","Plugins":[]})");
  ASSERT_TRUE(claim);
  EXPECT_TRUE(report_is_error(claim->report));
  // The report keeps the scanner's key order.
  EXPECT_EQ(claim->report.dump(), R"({"Request":1,"Token":"t","Error":"x","Plugins":[]})");
}

TEST(ReportCheck, OneReportPerScanFromItsOwnRequestAndToken) {
  const std::string token(32, 'a');
  const ReportExpectation waiting{7, token, false};
  const ReportExpectation answered{7, token, true};
  const auto claim = [](std::int64_t request, const std::string& given) {
    return std::optional<ReportClaim>(ReportClaim{request, given, nullptr});
  };
  struct Case {
    const char* what;
    std::optional<ReportClaim> claim;
    const ReportExpectation* scan;
    bool accepted;
  };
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

TEST(ReportCheck, FreshHexTokensComparedWhole) {
  const std::string a = token_generate(), b = token_generate();
  EXPECT_THAT(a, ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_NE(a, b);
  EXPECT_TRUE(token_equal(a, a));
  EXPECT_FALSE(token_equal(a, b));
  EXPECT_FALSE(token_equal(a, a.substr(0, 31)));  // a prefix is not enough
  EXPECT_FALSE(token_equal(a, a + "0"));
  EXPECT_FALSE(token_equal(a, ""));
}

}  // namespace
