// Any byte string as the loader's cache: the reader must never read or write
// outside its buffers, and every name and path it returns comes from the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "elf/ld_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string image(reinterpret_cast<const char*>(data), size);
  std::string problem;
  const std::optional<LdCache> cache = ld_cache_parse(image, problem);
  if (cache.has_value() == !problem.empty()) std::abort();
  if (!cache) return 0;
  for (const LdCacheEntry& entry : cache->entries) {
    if (!entry.name.empty() && image.find(entry.name) == std::string::npos) std::abort();
    if (!entry.path.empty() && image.find(entry.path) == std::string::npos) std::abort();
    ld_cache_lookup(*cache, entry.name, {"x86-64-v3", "x86-64-v2"});
  }
  return 0;
}
