#include "elf/segment_mapping.h"

#include <elf.h>

#include <algorithm>

#include "elf/mapped_image.h"

namespace {

constexpr std::uint64_t kPage = 4096;
// Longer mappings than this fail: more than half of the address space a
// process has.
constexpr std::uint64_t kMappingLimit = std::uint64_t{1} << 46;
// The kernel maps no file pages whose end lies past the largest offset a
// file may have.
constexpr std::uint64_t kFileOffsetLimit = (std::uint64_t{1} << 63) - 1;
// Writable private mappings up to this size the kernel commits on any
// machine this runs on; larger ones it may refuse.
constexpr std::uint64_t kCommitSure = std::uint64_t{1} << 30;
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

SegmentMapping segments_map(const std::vector<Elf64_Phdr>& headers, std::uint64_t file_size) {
  SegmentMapping out;
  const char* const kMapFailed = "failed to map segment from shared object";
  std::vector<const Elf64_Phdr*> loads;
  std::uint64_t dynamic = 0;
  bool empty_dynamic = false;
  std::uint64_t align_max = 0;
  for (const Elf64_Phdr& h : headers) {
    if (h.p_type == PT_DYNAMIC) {
      if (h.p_filesz == 0)
        empty_dynamic = true;
      else
        dynamic = h.p_vaddr;
    }
    if (h.p_type != PT_LOAD) continue;
    if (((h.p_vaddr - h.p_offset) & (kPage - 1)) != 0) {
      out.refusal = "ELF load command address/offset not page-aligned";
      return out;
    }
    if (h.p_align != 0 && (h.p_align & (h.p_align - 1)) == 0 && h.p_align > align_max)
      align_max = h.p_align;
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
  const Elf64_Phdr& first = *loads.front();
  const Elf64_Phdr& last = *loads.back();
  const std::uint64_t start = page_down(first.p_vaddr);
  const std::uint64_t length = last.p_vaddr + last.p_memsz - start;
  const std::uint64_t reserved = align_max > kPage ? length + align_max : length;
  if (length == 0 || length > kMappingLimit || reserved > kMappingLimit ||
      page_down(first.p_offset) > kFileOffsetLimit - length) {
    out.refusal = kMapFailed;
    return out;
  }
  bool holes = false;
  for (std::size_t i = 1; i < loads.size(); ++i)
    holes = holes ||
            page_up(loads[i - 1]->p_vaddr + loads[i - 1]->p_filesz) != page_down(loads[i]->p_vaddr);
  if (holes && page_down(last.p_vaddr) < page_up(first.p_vaddr + first.p_filesz)) {
    out.refusal = "ELF load command address/offset not page-aligned";
    return out;
  }
  const std::uint64_t file_pages = page_up(file_size);
  for (std::size_t i = 0; i < loads.size(); ++i) {
    const Elf64_Phdr& c = *loads[i];
    const std::uint64_t map_start = page_down(c.p_vaddr);
    const std::uint64_t map_end = page_up(c.p_vaddr + c.p_filesz);
    if (c.p_filesz > kMappingLimit || c.p_memsz > kMappingLimit ||
        (c.p_filesz != 0 && map_end == 0) ||
        (map_end > map_start && page_down(c.p_offset) > kFileOffsetLimit - (map_end - map_start))) {
      out.refusal = kMapFailed;
      return out;
    }
    if (map_start - start > kSpreadLimit || map_end - start > kSpreadLimit) {
      out.refusal = kMapFailed;
      return out;
    }
    // A later segment's file pages are mapped at a fixed address, whatever
    // lies there: just past the reservation they replace what the process
    // mapped above the object (the libraries loaded before it). (A large
    // writable mapping the kernel may refuse to commit: that is not told.)
    const std::uint64_t reservation_end = start + page_up(length);
    const bool commit_unsure = (c.p_flags & PF_W) && map_end - map_start > kCommitSure;
    if (i > 0 && map_end > reservation_end && map_start < reservation_end + kBesideMapping &&
        !commit_unsure) {
      out.fault =
          "it maps a segment past the end of its reservation, over what the process "
          "mapped there";
      return out;
    }
    const std::uint64_t data_end = c.p_vaddr + c.p_filesz;
    const std::uint64_t alloc_end = c.p_vaddr + c.p_memsz;
    if (alloc_end <= data_end) continue;
    // The loader clears the rest of the last file page itself: past the end
    // of the file that page cannot be touched (SIGBUS).
    const std::uint64_t zero_page = std::min(page_up(data_end), alloc_end);
    if (zero_page > data_end &&
        page_down(c.p_offset) + (page_down(data_end) - map_start) >= file_pages) {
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

std::optional<std::uint64_t> segment_offset_of(const std::vector<Elf64_Phdr>& headers,
                                               std::uint64_t vaddr, std::uint64_t& room) {
  for (const Elf64_Phdr& h : headers)
    if (h.p_type == PT_LOAD && h.p_vaddr <= vaddr && vaddr - h.p_vaddr < h.p_filesz) {
      room = h.p_filesz - (vaddr - h.p_vaddr);
      return h.p_offset + (vaddr - h.p_vaddr);
    }
  return std::nullopt;
}
