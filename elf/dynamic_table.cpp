/*
 * Hands the tag and value of dynamic table entries to a callback, after checking that the claimed
 * range lies in the file. A read error can come midway, when the callback has already seen earlier
 * entries.
 */
#include "elf/dynamic_table.h"

#include "elf/elf_constants.h"

namespace {

constexpr std::uint64_t kDynamicEntryLimit = 1 << 16;

}  // namespace

void dynamic_table_walk(const ElfBytes& bytes, std::uint64_t offset, std::uint64_t size,
                        DynamicTableEnd end,
                        const std::function<void(std::uint64_t tag, std::uint64_t value)>& visit) {
  // Division drops a partial last entry: 40 bytes hold 2 entries. It also keeps count * 16 at or
  // below size, so the product cannot overflow.
  const std::uint64_t count = size / kDynamicEntrySize;
  if (count == 0) return;
  if (offset > bytes.size() || count * kDynamicEntrySize > bytes.size() - offset)
    throw ElfReadError("dynamic section lies beyond the end of the file", ElfReadError::kBeyond);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (i == kDynamicEntryLimit) throw ElfReadError("too many dynamic entries");
    const std::uint64_t at = offset + i * kDynamicEntrySize;
    const std::uint64_t tag = bytes.number(at, 8, "dynamic entry");
    const std::uint64_t value = bytes.number(at + 8, 8, "dynamic entry");
    if (tag == kDtNull && end == DynamicTableEnd::kFirstNull) return;
    visit(tag, value);
  }
}
