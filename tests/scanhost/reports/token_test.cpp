// The per-scan tokens: fresh, hexadecimal, and compared whole.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scanhost/reports/token.h"

namespace {

TEST(ScanhostToken, FreshHexTokensComparedWhole) {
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
