#include "elf/mapped_image.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint64_t kPage = 4096;

std::uint64_t page_down(std::uint64_t value) {
  return value & ~(kPage - 1);
}

std::uint64_t page_up(std::uint64_t value) {
  return page_down(value + kPage - 1);
}

}  // namespace

// As the loader maps an ET_DYN object: one mapping of the first segment's
// file pages over the whole span, the gaps between segments made
// inaccessible, each later segment's file pages over it, and each segment's
// zero fill (the rest of its last file page, then anonymous pages).
MappedImage::MappedImage(const ElfBytes& file, const std::vector<LoadSegment>& loads)
    : file_(file) {
  if (loads.empty()) return;
  struct Command {
    std::uint64_t mapstart, mapend, dataend, allocend, mapoff;
  };
  std::vector<Command> commands;
  bool holes = false;
  for (const LoadSegment& s : loads) {
    commands.push_back({page_down(s.vaddr), page_up(s.vaddr + s.filesz), s.vaddr + s.filesz,
                        s.vaddr + s.memsz, page_down(s.offset)});
    if (commands.size() > 1 && commands[commands.size() - 2].mapend != commands.back().mapstart)
      holes = true;
  }
  const Command& first = commands.front();
  const std::uint64_t span = commands.back().allocend - first.mapstart;
  regions_.push_back({first.mapstart, first.mapstart + page_up(span), Kind::kFile, first.mapoff});
  if (holes && commands.back().mapstart > first.mapend)
    regions_.push_back({first.mapend, commands.back().mapstart, Kind::kNone, 0});
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const Command& c = commands[i];
    if (i > 0 && c.mapend > c.mapstart)
      regions_.push_back({c.mapstart, c.mapend, Kind::kFile, c.mapoff});
    if (c.allocend <= c.dataend) continue;
    const std::uint64_t zeropage = std::min(page_up(c.dataend), c.allocend);
    if (zeropage > c.dataend) regions_.push_back({c.dataend, zeropage, Kind::kZero, 0});
    if (c.allocend > zeropage) regions_.push_back({zeropage, page_up(c.allocend), Kind::kZero, 0});
  }
}

bool mapping_spans(const std::vector<LoadSegment>& loads, std::uint64_t start, std::uint64_t end) {
  if (loads.empty()) return false;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  const std::uint64_t first = page_down(loads.front().vaddr);
  spans.push_back({first, first + page_up(loads.back().vaddr + loads.back().memsz - first)});
  for (const LoadSegment& s : loads)
    spans.push_back({page_down(s.vaddr), page_up(s.vaddr + std::max(s.filesz, s.memsz))});
  // Walk forward from `start` through whichever spans hold the next page.
  for (std::uint64_t at = start; at < end;) {
    std::uint64_t reach = at;
    for (const auto& [from, to] : spans)
      if (from <= at && at < to) reach = std::max(reach, to);
    if (reach == at) return false;
    at = reach;
  }
  return true;
}

bool MappedImage::beside(std::uint64_t address) const {
  if (regions_.empty()) return false;
  const Region& all = regions_.front();
  if (address >= all.start && address < all.end) return false;
  // Addresses wrap: one just below an object mapped at 0 is near the top.
  const std::uint64_t below = all.start - address;
  return address - all.end < kBesideMapping ||
         (below > kGapBelowMapping && below <= kBesideMapping);
}

std::size_t MappedImage::read_run(std::uint64_t address, std::size_t length, char* out,
                                  const char* what) const {
  const auto fault = [what](const char* where) {
    throw ElfReadError(std::string("its ") + what + where, ElfReadError::kLoaderCrash);
  };
  for (std::size_t i = regions_.size(); i-- > 0;) {
    const Region& r = regions_[i];
    if (address < r.start || address >= r.end) continue;
    std::uint64_t run = std::min<std::uint64_t>(length, r.end - address);
    // A later region that begins inside this run covers the rest of it.
    for (std::size_t j = i + 1; j < regions_.size(); ++j)
      if (regions_[j].start > address && regions_[j].start < address + run)
        run = regions_[j].start - address;
    if (r.kind == Kind::kNone) fault(" lies outside every loaded segment");
    if (r.kind == Kind::kZero) {
      if (out) std::memset(out, 0, run);
      return run;
    }
    const std::uint64_t offset = r.offset + (address - r.start);
    if (offset < file_.size()) {
      run = std::min(run, file_.size() - offset);
      if (out) {
        const std::string bytes = file_.read(offset, run, what);
        std::memcpy(out, bytes.data(), run);
      }
      return run;
    }
    // The rest of the file's last page reads as zeros; pages past it fault.
    if (offset >= page_up(file_.size())) fault(" lies in a page past the end of its file (SIGBUS)");
    run = std::min(run, page_up(file_.size()) - offset);
    if (out) std::memset(out, 0, run);
    return run;
  }
  fault(" lies outside every loaded segment");
  return 0;
}

std::uint64_t MappedImage::number(std::uint64_t address, int width, const char* what) const {
  unsigned char block[8];
  const auto length = static_cast<std::size_t>(width);
  for (std::size_t done = 0; done < length;) {
    if (address + done < address)
      throw ElfReadError(std::string("its ") + what + " lies outside every loaded segment",
                         ElfReadError::kLoaderCrash);
    done += read_run(address + done, length - done, reinterpret_cast<char*>(block) + done, what);
  }
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | block[i];
  return value;
}

bool MappedImage::mapped(std::uint64_t address) const {
  try {
    number(address, 1, "byte");
    return true;
  } catch (const ElfReadError& e) {
    if (e.kind != ElfReadError::kLoaderCrash) throw;
    return false;
  }
}

std::uint64_t MappedImage::mapped_run(std::uint64_t address, std::uint64_t limit) const {
  std::uint64_t done = 0;
  try {
    while (done < limit && address + done >= address)
      done += read_run(address + done, static_cast<std::size_t>(limit - done), nullptr, "byte");
  } catch (const ElfReadError& e) {
    if (e.kind != ElfReadError::kLoaderCrash) throw;
  }
  return std::min(done, limit);
}

std::string MappedImage::read(std::uint64_t address, std::uint64_t length, const char* what) const {
  std::string result(length, '\0');
  for (std::uint64_t done = 0; done < length;) {
    if (address + done < address)
      throw ElfReadError(std::string("its ") + what + " lies outside every loaded segment",
                         ElfReadError::kLoaderCrash);
    done += read_run(address + done, static_cast<std::size_t>(length - done), &result[done], what);
  }
  return result;
}

std::string MappedImage::text(std::uint64_t address, std::uint64_t limit, const char* what) const {
  std::string result;
  char chunk[256];
  while (true) {
    const std::uint64_t at = address + result.size();
    if (at < address)
      throw ElfReadError(std::string("its ") + what + " lies outside every loaded segment",
                         ElfReadError::kLoaderCrash);
    const std::size_t got = read_run(at, sizeof chunk, chunk, what);
    const char* nul = static_cast<const char*>(std::memchr(chunk, '\0', got));
    result.append(chunk, nul ? static_cast<std::size_t>(nul - chunk) : got);
    if (result.size() > limit) throw ElfReadError(std::string(what) + " is too long");
    if (nul) return result;
  }
}
