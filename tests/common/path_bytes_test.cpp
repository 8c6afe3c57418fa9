// Paths as bytes: UTF-8 told apart, and the exact form of a path that is not
// UTF-8 read back to the same bytes, and nothing else read as one.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/path_bytes.h"

namespace {

TEST(ScanhostPathBytes, Utf8IsToldApart) {
  struct Case {
    std::string bytes;
    bool utf8;
  };
  const Case cases[] = {
      {"/usr/lib/lv2/a.lv2", true},
      {"/x/caf\xC3\xA9.lv2", true},
      {"/x/caf\xE9.lv2", false},       // Latin-1
      {"/x/\xC0\xAF.lv2", false},      // an overlong "/"
      {"/x/\xED\xA0\x80.lv2", false},  // a surrogate
      {"/x/\xC3", false},              // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(text_is_utf8(c.bytes), c.utf8) << c.bytes;
}

TEST(ScanhostPathBytes, TheExactFormReadsBackAndNothingElseDoes) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"/x/caf\xE9.lv2", "/x/caf%E9.lv2"},
      // "%" itself, so that a name holding "%E9" stays apart from one holding 0xE9.
      {"/x/%E9\xFF", "/x/%25E9%FF"},
      {"a\nb\x7F", "a%0Ab%7F"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(path_percent_encode(c.bytes), c.text);
    EXPECT_EQ(path_percent_decode(c.text), c.bytes);
  }
  // Texts the encoder never writes: two forms of one path would be two keys.
  for (const char* text : {"%", "%E", "%e9", "%G0", "%41", "a\xE9", "a\n", "%2"}) {
    EXPECT_EQ(path_percent_decode(text), std::nullopt) << text;
  }
}

}  // namespace
