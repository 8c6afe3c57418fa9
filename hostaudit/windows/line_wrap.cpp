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
    std::size_t end = fits;
    std::size_t next = fits;
    if (fits < line.size()) {
      // Words stay whole where a blank lets them.
      const std::size_t blank = line.substr(0, fits + 1).rfind(' ');
      const std::size_t kept =
          blank == std::string_view::npos ? 0 : line.find_last_not_of(' ', blank);
      if (blank != std::string_view::npos && kept != std::string_view::npos) {
        end = kept + 1;
        next = std::min(line.find_first_not_of(' ', blank), line.size());
      }
    }
    rows.push_back(line.substr(0, end));
    line.remove_prefix(next);
  } while (!line.empty());
  return rows;
}
