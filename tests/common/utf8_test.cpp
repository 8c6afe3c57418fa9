// UTF-8 told apart from other bytes, and repaired for a WebSocket text message.
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(Utf8, KeepsWellFormedTextAndReplacesEachStrayByte) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"empty", "", ""},
      {"ASCII with controls and NUL", std::string("a\0\x7F\n", 4), std::string("a\0\x7F\n", 4)},
      {"two, three and four byte forms", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
      {"largest code point U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"Latin-1 byte inside ASCII", "caf\xE9.lv2", "caf" + kReplacement + ".lv2"},
      {"lone continuation byte", "\x80", kReplacement},
      {"overlong two-byte form of '/'", "\xC0\xAF", kReplacement + kReplacement},
      {"overlong three-byte form", "\xE0\x80\xAF", kReplacement + kReplacement + kReplacement},
      {"surrogate U+D800", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
      {"above U+10FFFF", "\xF4\x90\x80\x80",
       kReplacement + kReplacement + kReplacement + kReplacement},
      {"sequence cut by the end", "ok\xE2\x82", "ok" + kReplacement + kReplacement},
      {"bytes that never start a sequence", "\xF5\xFF", kReplacement + kReplacement},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf8_repair(c.in), c.out);
  }
}

TEST(Utf8, ValidTextIsToldApart) {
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
  for (const auto& c : cases) EXPECT_EQ(utf8_valid(c.bytes), c.utf8) << c.bytes;
}

}  // namespace
