/*
 * Yields one more field than there are colons, so an empty list gives one empty field.
 */
#include "common/path_list.h"

std::vector<std::string> path_list_split(std::string_view list) {
  std::vector<std::string> fields;
  for (;;) {
    const std::size_t colon = list.find(':');
    fields.emplace_back(list.substr(0, colon));
    if (colon == std::string_view::npos) return fields;
    list.remove_prefix(colon + 1);
  }
}
