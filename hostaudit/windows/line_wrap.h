#pragma once
// Wrapping a line of text to a width.

#include <functional>
#include <string_view>
#include <vector>

// Splits `line` into rows that each measure at most `width` by `measure`.
// A row that cannot hold the rest of the line ends at the last blank that
// fits (the blank itself may lie just past the edge): the blanks there are
// left out, at the end of this row and at the start of the next. Without such
// a blank, or with only blanks before it, the row ends at the last character
// that fits. A row holds at least one byte, so that a glyph wider than the
// area still shows; an empty line gives one empty row. `measure` must not
// shrink as the text grows.
std::vector<std::string_view> line_wrap(std::string_view line, int width,
                                        const std::function<int(std::string_view)>& measure);
