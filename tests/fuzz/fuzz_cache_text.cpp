// Any bytes in the cache file, which other programs, damage and hand edits
// may have written: reading must never crash, and whatever is read as a
// cache is written back to a text that reads as the very same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scanhost/cache/cache_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const CacheFile file = cache_parse(text);
  if (!file.problem.empty()) {
    if (!file.sets.empty()) std::abort();
    return 0;
  }
  if (file.foreign) std::abort();
  const CacheFile again = cache_parse(cache_text(file.sets));
  if (!again.problem.empty() || again.sets.size() != file.sets.size()) std::abort();
  for (std::size_t i = 0; i < file.sets.size(); ++i) {
    if (again.sets[i].context != file.sets[i].context) std::abort();
    if (again.sets[i].entries != file.sets[i].entries) std::abort();
  }
  return 0;
}
