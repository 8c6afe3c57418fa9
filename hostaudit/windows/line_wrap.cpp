#include "hostaudit/windows/line_wrap.h"

#include <algorithm>

std::vector<std::string_view> line_wrap(std::string_view line, int width,
                                        const std::function<int(std::string_view)>& measure) {
  std::vector<std::string_view> rows;
  do {
    // A prefix of `fits` bytes fits (or is the one byte a row always takes).
    // Doubling finds a prefix that does not, then bisection the last that
    // does; each row costs a few measures of about its own length, however
    // long the line (a hostile name may be).
    std::size_t fits = std::min<std::size_t>(1, line.size());
    std::size_t too_long = fits;
    while (too_long < line.size()) {
      too_long = std::min(line.size(), too_long * 2);
      if (measure(line.substr(0, too_long)) > width) break;
      fits = too_long;
    }
    while (too_long - fits > 1) {
      const std::size_t middle = fits + (too_long - fits) / 2;
      if (measure(line.substr(0, middle)) <= width)
        fits = middle;
      else
        too_long = middle;
    }
    rows.push_back(line.substr(0, fits));
    line.remove_prefix(fits);
  } while (!line.empty());
  return rows;
}
