#include "elf/ld_cache.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "elf/elf_bytes.h"
#include "elf/elf_object.h"

namespace {

constexpr char kMagic[] = "glibc-ld.so.cache1.1";
constexpr std::uint64_t kHeaderSize = 48;
constexpr std::uint64_t kEntrySize = 24;
constexpr std::uint64_t kExtensionMagic = 0xeaa42174;
constexpr std::uint64_t kHwcapsSection = 1;
constexpr std::uint64_t kHwcapExtension = std::uint64_t{1} << 62;
constexpr std::uint64_t kIsaLevelMask = (1u << 10) - 1;
// The flags of a libc6 x86-64 library; entries of other kinds are not for this loader.
constexpr std::int32_t kX8664Libc6 = 0x0303;
constexpr std::uint64_t kImageLimit = 64u << 20;
constexpr std::uint64_t kTextLimit = 4096;

bool hwcap_extension(std::uint64_t hwcap) {
  return ((hwcap >> 32) & ~kIsaLevelMask) == (kHwcapExtension >> 32);
}

// The glibc-hwcaps names of the extension section, by index.
std::vector<std::string> read_hwcaps_names(const ElfBytes& bytes, std::uint64_t offset) {
  std::vector<std::string> names;
  if (offset == 0) return names;
  if (bytes.number(offset, 4, "cache extension") != kExtensionMagic) return names;
  const std::uint64_t count = bytes.number(offset + 4, 4, "cache extension");
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t section = offset + 8 + 16 * i;
    if (bytes.number(section, 4, "cache extension section") != kHwcapsSection) continue;
    const std::uint64_t at = bytes.number(section + 8, 4, "cache extension section");
    const std::uint64_t size = bytes.number(section + 12, 4, "cache extension section");
    for (std::uint64_t j = 0; j + 4 <= size; j += 4)
      names.push_back(
          bytes.text(bytes.number(at + j, 4, "glibc-hwcaps name table"), kTextLimit, "glibc-hwcaps name"));
  }
  return names;
}

}  // namespace

std::optional<LdCache> ld_cache_parse(const std::string& image, std::string& problem) {
  if (image.size() < kHeaderSize || image.compare(0, sizeof kMagic - 1, kMagic) != 0) {
    problem = "not a cache of the format glibc-ld.so.cache1.1";
    return std::nullopt;
  }
  const ElfMemoryBytes bytes(image);
  try {
    const std::uint64_t count = bytes.number(20, 4, "cache header");
    if (count > (image.size() - kHeaderSize) / kEntrySize)
      throw ElfReadError("cache entries lie beyond the end of the file");
    const std::vector<std::string> hwcaps = read_hwcaps_names(bytes, bytes.number(32, 4, "cache header"));
    LdCache cache;
    cache.entries.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t at = kHeaderSize + i * kEntrySize;
      LdCacheEntry entry;
      entry.flags = static_cast<std::int32_t>(bytes.number(at, 4, "cache entry"));
      entry.name = bytes.text(bytes.number(at + 4, 4, "cache entry"), kTextLimit, "cache key");
      entry.path = bytes.text(bytes.number(at + 8, 4, "cache entry"), kTextLimit, "cache value");
      entry.hwcap = bytes.number(at + 16, 8, "cache entry");
      if (hwcap_extension(entry.hwcap)) {
        const std::uint64_t index = entry.hwcap & 0xffffffff;
        // An index out of range names no subfolder; such an entry is never chosen.
        if (index < hwcaps.size()) entry.hwcaps_subdir = hwcaps[index];
      }
      cache.entries.push_back(std::move(entry));
    }
    return cache;
  } catch (const ElfReadError& error) {
    problem = error.what();
    return std::nullopt;
  }
}

std::optional<LdCache> ld_cache_read(const std::string& path) {
  int error = 0;
  const std::unique_ptr<ElfFileBytes> file = elf_file_open(path, error);
  if (!file || file->size() > kImageLimit) return std::nullopt;
  std::string problem;
  try {
    return ld_cache_parse(file->read(0, file->size(), "cache"), problem);
  } catch (const ElfReadError&) {
    return std::nullopt;
  }
}

std::optional<std::string> ld_cache_lookup(const LdCache& cache, const std::string& name,
                                           const std::vector<std::string>& hwcaps_subdirs) {
  const std::string* best = nullptr;
  std::size_t best_rank = hwcaps_subdirs.size();
  for (const LdCacheEntry& entry : cache.entries) {
    if (entry.name != name || entry.flags != kX8664Libc6) continue;
    if (hwcap_extension(entry.hwcap)) {
      // glibc-hwcaps entries come first; the best subfolder this CPU takes wins.
      for (std::size_t rank = 0; rank < best_rank; ++rank)
        if (hwcaps_subdirs[rank] == entry.hwcaps_subdir) {
          best = &entry.path;
          best_rank = rank;
          break;
        }
      continue;
    }
    if (best) break;
    // Entries of the legacy hardware subfolders are left to the loader's
    // finer rules; a plain entry is taken as it stands.
    if (entry.hwcap != 0) continue;
    return entry.path;
  }
  if (best) return *best;
  return std::nullopt;
}
