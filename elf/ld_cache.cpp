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
// Far above any real system's cache (a few hundred KiB, a few thousand entries).
constexpr std::uint64_t kImageLimit = 8u << 20;
constexpr std::uint64_t kEntryLimit = 100000;
constexpr std::uint64_t kHwcapsNameLimit = 1000;
constexpr std::uint64_t kTextLimit = 4096;

// The NUL-terminated text at `offset` of `image`, as a view into it.
std::string_view text_at(const ElfBytes& bytes, const std::string& image, std::uint64_t offset,
                         const char* what) {
  const std::size_t length = bytes.text(offset, kTextLimit, what).size();
  return std::string_view(image).substr(static_cast<std::size_t>(offset), length);
}

bool hwcap_extension(std::uint64_t hwcap) {
  return ((hwcap >> 32) & ~kIsaLevelMask) == (kHwcapExtension >> 32);
}

// The glibc-hwcaps names of the extension section, by index.
std::vector<std::string_view> hwcaps_names_read(const ElfBytes& bytes, const std::string& image,
                                                std::uint64_t offset) {
  std::vector<std::string_view> names;
  if (offset == 0) return names;
  if (bytes.number(offset, 4, "cache extension") != kExtensionMagic) return names;
  const std::uint64_t count = bytes.number(offset + 4, 4, "cache extension");
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t section = offset + 8 + 16 * i;
    if (bytes.number(section, 4, "cache extension section") != kHwcapsSection) continue;
    const std::uint64_t at = bytes.number(section + 8, 4, "cache extension section");
    const std::uint64_t size = bytes.number(section + 12, 4, "cache extension section");
    for (std::uint64_t j = 0; j + 4 <= size; j += 4) {
      if (names.size() == kHwcapsNameLimit) throw ElfReadError("too many glibc-hwcaps names");
      names.push_back(text_at(bytes, image, bytes.number(at + j, 4, "glibc-hwcaps name table"),
                              "glibc-hwcaps name"));
    }
  }
  return names;
}

}  // namespace

std::optional<LdCache> ld_cache_parse(std::string text, std::string& problem) {
  if (text.size() < kHeaderSize || text.compare(0, sizeof kMagic - 1, kMagic) != 0) {
    problem = "not a cache of the format glibc-ld.so.cache1.1";
    return std::nullopt;
  }
  LdCache cache;
  cache.image = std::make_shared<const std::string>(std::move(text));
  const std::string& image = *cache.image;
  // The texts are only measured through these bytes; the entries keep views.
  const ElfViewBytes bytes(image);
  try {
    const std::uint64_t count = bytes.number(20, 4, "cache header");
    if (count > (image.size() - kHeaderSize) / kEntrySize)
      throw ElfReadError("cache entries lie beyond the end of the file");
    if (count > kEntryLimit) throw ElfReadError("too many cache entries");
    const std::vector<std::string_view> hwcaps =
        hwcaps_names_read(bytes, image, bytes.number(32, 4, "cache header"));
    cache.entries.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t at = kHeaderSize + i * kEntrySize;
      LdCacheEntry entry;
      entry.flags = static_cast<std::int32_t>(bytes.number(at, 4, "cache entry"));
      entry.name = text_at(bytes, image, bytes.number(at + 4, 4, "cache entry"), "cache key");
      entry.path = text_at(bytes, image, bytes.number(at + 8, 4, "cache entry"), "cache value");
      entry.hwcap = bytes.number(at + 16, 8, "cache entry");
      if (hwcap_extension(entry.hwcap)) {
        const std::uint64_t index = entry.hwcap & 0xffffffff;
        // An index out of range names no subfolder; such an entry is never chosen.
        if (index < hwcaps.size()) entry.hwcaps_subdir = hwcaps[index];
      }
      cache.entries.push_back(entry);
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

std::optional<std::string> ld_cache_lookup(const LdCache& cache, std::string_view name,
                                           const std::vector<std::string>& hwcaps_subdirs) {
  const std::string_view* best = nullptr;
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
    return std::string(entry.path);
  }
  if (best) return std::string(*best);
  return std::nullopt;
}
