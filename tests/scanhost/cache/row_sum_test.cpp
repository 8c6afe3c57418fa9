// The sum that the cache's rows are checked against.
#include "scanhost/cache/row_sum.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(RowSum, IsXxh64) {
  struct Case {
    std::string bytes;
    std::uint64_t sum;  // as xxhsum -H1 gives it
  };
  std::string stripes;
  for (int i = 0; i < 8; ++i) stripes += "0123456789abcdef";
  const Case cases[] = {
      {"", 0xef46db3751d8e999u},
      {"abc", 0x44bc2cf5ad770999u},
      // Over a stripe of 32 bytes, with a tail of 8, 4 and single bytes.
      {R"({"bundle":"/l/a.lv2","ending":"report","cached":true})", 0x64bc3b22a81676d5u},
      {stripes, 0x3792a6a1d3eb50e7u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bytes_sum(c.bytes, 0), c.sum) << c.bytes;
  }
}

TEST(RowSum, TellsColumnsApart) {
  const std::uint64_t sum = row_sum({"ab", "c"});
  EXPECT_NE(sum, row_sum({"a", "bc"}));
  EXPECT_NE(sum, row_sum({"abc"}));
  EXPECT_NE(sum, row_sum({"ab", "c", ""}));
  EXPECT_NE(sum, row_sum({"c", "ab"}));
  EXPECT_EQ(sum, row_sum({"ab", "c"}));
  EXPECT_EQ(number_bytes(0x0102030405060708u), std::string("\x08\x07\x06\x05\x04\x03\x02\x01"));
}

}  // namespace
