#pragma once

#include <functional>
#include <string_view>
#include <vector>

// Splits `line` into rows that each measure at most `width` by `measure`, each
// as long as possible, so that a row ends at the last character that fits. A
// row holds at least one byte, so that a glyph wider than the area still
// shows; an empty line gives one empty row. `measure` must not shrink as the
// text grows.
std::vector<std::string_view> line_wrap(std::string_view line, int width,
                                        const std::function<int(std::string_view)>& measure);
