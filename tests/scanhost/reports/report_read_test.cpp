// Reading a report message: the shapes taken and those refused.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "scanhost/reports/report_read.h"

namespace {

TEST(ScanhostReportRead, ShapesThatAreTakenOrRefused) {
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

}  // namespace
