#include "elf/segment_mapping.h"

#include <elf.h>

#include <algorithm>

namespace {

constexpr std::uint64_t kPage = 4096;
// Longer mappings than this fail: more than half of the address space a
// process has.
constexpr std::uint64_t kMappingLimit = std::uint64_t{1} << 46;
// Libraries are mapped in the top terabyte of the address space: a segment
// placed further than this from the first cannot be mapped there.
constexpr std::uint64_t kSpreadLimit = std::uint64_t{1} << 40;

std::uint64_t page_down(std::uint64_t value) {
  return value & ~(kPage - 1);
}

// Rounds up, or 0 when that wraps.
std::uint64_t page_up(std::uint64_t value) {
  return value > ~std::uint64_t{0} - (kPage - 1) ? 0 : page_down(value + kPage - 1);
}

}  // namespace

SegmentMapping segments_map(const std::vector<ElfProgramHeader>& headers, std::uint64_t file_size) {
  SegmentMapping out;
  const char* const kMapFailed = "failed to map segment from shared object";
  std::vector<const ElfProgramHeader*> loads;
  std::uint64_t dynamic = 0;
  bool empty_dynamic = false;
  std::uint64_t align_max = 0;
  for (const ElfProgramHeader& h : headers) {
    if (h.type == PT_DYNAMIC) {
      if (h.filesz == 0)
        empty_dynamic = true;
      else
        dynamic = h.vaddr;
    }
    if (h.type != PT_LOAD) continue;
    if (((h.vaddr - h.offset) & (kPage - 1)) != 0) {
      out.refusal = "ELF load command address/offset not page-aligned";
      return out;
    }
    if (h.align != 0 && (h.align & (h.align - 1)) == 0 && h.align > align_max) align_max = h.align;
    loads.push_back(&h);
  }
  if (loads.empty()) {
    out.refusal = "object file has no loadable segments";
    return out;
  }
  if (dynamic == 0 || empty_dynamic) {
    out.refusal = "object file has no dynamic section";
    return out;
  }
  // One reservation for all, with the first segment's file part at its start.
  const ElfProgramHeader& first = *loads.front();
  const ElfProgramHeader& last = *loads.back();
  const std::uint64_t start = page_down(first.vaddr);
  const std::uint64_t length = last.vaddr + last.memsz - start;
  const std::uint64_t reserved = align_max > kPage ? length + align_max : length;
  if (length == 0 || length > kMappingLimit || reserved > kMappingLimit ||
      page_down(first.offset) + length < length) {
    out.refusal = kMapFailed;
    return out;
  }
  bool holes = false;
  for (std::size_t i = 1; i < loads.size(); ++i)
    holes =
        holes || page_up(loads[i - 1]->vaddr + loads[i - 1]->filesz) != page_down(loads[i]->vaddr);
  if (holes && page_down(last.vaddr) < page_up(first.vaddr + first.filesz)) {
    out.refusal = "ELF load command address/offset not page-aligned";
    return out;
  }
  const std::uint64_t file_pages = page_up(file_size);
  for (std::size_t i = 0; i < loads.size(); ++i) {
    const ElfProgramHeader& c = *loads[i];
    const std::uint64_t map_start = page_down(c.vaddr);
    const std::uint64_t map_end = page_up(c.vaddr + c.filesz);
    if (c.filesz > kMappingLimit || c.memsz > kMappingLimit || (c.filesz != 0 && map_end == 0) ||
        page_down(c.offset) + (map_end - map_start) < page_down(c.offset)) {
      out.refusal = kMapFailed;
      return out;
    }
    if (map_start - start > kSpreadLimit || map_end - start > kSpreadLimit) {
      out.refusal = kMapFailed;
      return out;
    }
    const std::uint64_t data_end = c.vaddr + c.filesz;
    const std::uint64_t alloc_end = c.vaddr + c.memsz;
    if (alloc_end <= data_end) continue;
    // The loader clears the rest of the last file page itself: past the end
    // of the file that page cannot be touched (SIGBUS).
    const std::uint64_t zero_page = std::min(page_up(data_end), alloc_end);
    if (zero_page > data_end &&
        page_down(c.offset) + (page_down(data_end) - map_start) >= file_pages) {
      out.fault = "it clears memory mapped from past the end of its file (SIGBUS)";
      return out;
    }
    if (alloc_end - zero_page > kMappingLimit) {
      out.refusal = "cannot map zero-fill pages";
      return out;
    }
  }
  return out;
}

std::optional<std::uint64_t> segment_offset_of(const std::vector<ElfProgramHeader>& headers,
                                               std::uint64_t vaddr, std::uint64_t& room) {
  for (const ElfProgramHeader& h : headers)
    if (h.type == PT_LOAD && h.vaddr <= vaddr && vaddr - h.vaddr < h.filesz) {
      room = h.filesz - (vaddr - h.vaddr);
      return h.offset + (vaddr - h.vaddr);
    }
  return std::nullopt;
}
