/*
 * Checks how line_wrap splits a line into rows, given a pixel width and a caller's measuring
 * function. A table of short lines fixes where rows end and which blanks are dropped, and a
 * megabyte line bounds the measuring work. Both tests measure with the same fake font, so expected
 * rows follow from simple sums.
 */
#include "hostaudit/windows/line_wrap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::string_view>;

// A proportional stand-in font: 'W' is 10 pixels wide, every other byte 4.
int width_of(std::string_view text) {
  int width = 0;
  // "WWWWaa" is only six bytes but 4 * 10 + 2 * 4 = 48 pixels, so it wraps at 40 after "WWWW".
  for (char c : text) width += c == 'W' ? 10 : 4;
  return width;
}

TEST(LineWrap, EndsEachRowAtTheLastBlankOrCharacterThatFits) {
  // Must outlive the table, whose last case holds views into it.
  const std::string long_line(250, 'a');
  const struct {
    const char* what;
    std::string line;
    int width;
    Rows rows;
  } cases[] = {
      {"empty line: one empty row", "", 40, {""}},
      {"fits exactly", "aaaaaaaaaa", 40, {"aaaaaaaaaa"}},
      {"one byte more wraps", "aaaaaaaaaab", 40, {"aaaaaaaaaa", "b"}},
      {"measured, not counted", "WWWWaa", 40, {"WWWW", "aa"}},
      {"a word that does not fit starts the next row", "aaaa aaaa aaaa", 40, {"aaaa aaaa", "aaaa"}},
      {"a blank just past the edge ends the row", "aaaaaaaaaa bb", 40, {"aaaaaaaaaa", "bb"}},
      {"measured, at a blank", "WWW aa", 40, {"WWW", "aa"}},
      {"the blanks at a break are left out", "aaaa   aaaaaaaa", 40, {"aaaa", "aaaaaaaa"}},
      {"blanks at the end of a long line vanish", "aaaaaaaaaa    ", 40, {"aaaaaaaaaa"}},
      {"a line that fits keeps its blanks", "aa  ", 40, {"aa  "}},
      {"a word longer than a row is cut where it must be",
       "aa aaaaaaaaaaaaaa",
       40,
       {"aa", "aaaaaaaaaa", "aaaa"}},
      {"blanks only before the word: cut at the last character that fits",
       "    aaaaaaaaaa",
       40,
       {"    aaaaaa", "aaaa"}},
      {"a glyph wider than the area still takes a row", "WWa", 8, {"W", "W", "a"}},
      {"many rows",
       long_line,
       400,
       {std::string_view(long_line).substr(0, 100), std::string_view(long_line).substr(100, 100),
        std::string_view(long_line).substr(200)}},
  };
  for (const auto& c : cases) EXPECT_EQ(line_wrap(c.line, c.width, width_of), c.rows) << c.what;
}

// A very long line costs a few measures per row, not one per byte.
TEST(LineWrap, LongLineNeedsFewMeasures) {
  const std::string line(1 << 20, 'a');
  long measured = 0;
  const Rows rows = line_wrap(line, 600, [&](std::string_view text) {
    // Counts bytes, not calls, so measuring a long tail again for each row shows up.
    measured += static_cast<long>(text.size());
    return width_of(text);
  });
  // Rounds up: 600 / 4 = 150 bytes a row, so 1048576 bytes give 6991 rows.
  ASSERT_EQ(rows.size(), (line.size() + 149) / 150);
  // Allows about 64 * 150 = 9600 measured bytes a row; trying every prefix of one row would take
  // 150 * 151 / 2 = 11325.
  EXPECT_LT(measured, 64L * static_cast<long>(line.size()));
}

}  // namespace
