#include "tests/hostaudit/elf_image.h"

void put_u16(std::string& image, std::uint64_t offset, std::uint16_t value) {
  for (int i = 0; i < 2; ++i) image[offset + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

void put_u64(std::string& image, std::uint64_t offset, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) image[offset + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

namespace {

void put_u32(std::string& image, std::uint64_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) image[offset + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

}  // namespace

std::string make_elf_image(const std::vector<DynamicEntry>& entries, const std::string& strtab) {
  const std::uint64_t strtab_offset = kDynamicTable + 16 * entries.size();
  std::string image(strtab_offset, '\0');
  image += strtab;
  image[0] = 0x7F;
  image[1] = 'E';
  image[2] = 'L';
  image[3] = 'F';
  image[4] = 2;            // ELFCLASS64
  image[5] = 1;            // little-endian
  image[6] = 1;            // version
  put_u16(image, 16, 3);   // ET_DYN
  put_u16(image, 18, 62);  // x86-64
  put_u32(image, 20, 1);   // e_version
  put_u64(image, kPhoffField, kLoadHeader);
  put_u16(image, 54, 56);
  put_u16(image, kPhnumField, 2);

  put_u32(image, kLoadHeader, 1);  // PT_LOAD
  put_u64(image, kLoadHeader + kOffsetField, 0);
  put_u64(image, kLoadHeader + kVaddrField, kImageBase);
  put_u64(image, kLoadHeader + kFileszField, image.size());
  put_u64(image, kLoadHeader + kFileszField + 8, image.size());  // p_memsz

  put_u32(image, kDynamicHeader, 2);  // PT_DYNAMIC
  put_u64(image, kDynamicHeader + kOffsetField, kDynamicTable);
  put_u64(image, kDynamicHeader + kVaddrField, kImageBase + kDynamicTable);
  put_u64(image, kDynamicHeader + kFileszField, 16 * entries.size());

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DynamicEntry& entry = entries[i];
    const std::uint64_t value = entry.tag == DT_STRTAB && entry.value == kStrtabHere
                                    ? kImageBase + strtab_offset
                                    : entry.value;
    put_u64(image, kDynamicTable + 16 * i, entry.tag);
    put_u64(image, kDynamicTable + 16 * i + 8, value);
  }
  return image;
}

std::string make_needed_image(const std::vector<std::string>& names) {
  std::vector<DynamicEntry> entries = {{DT_STRTAB, kStrtabHere}};
  std::string strtab(1, '\0');
  for (const std::string& name : names) {
    entries.push_back({DT_NEEDED, strtab.size()});
    strtab += name;
    strtab += '\0';
  }
  entries.push_back({DT_NULL, 0});
  return make_elf_image(entries, strtab);
}
