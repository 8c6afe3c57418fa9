/*
 * Copies the program header table into native structs, then walks them once for stack rights,
 * thread-local storage, the static TLS flag and the ISA level. Note segments get a separate second
 * pass, because a property segment takes precedence and may come after them in the table. Note,
 * property and dynamic segments over the size limits are skipped, as if the object had none.
 */
#include "elf/object_segments.h"

#include <string>
#include <vector>

#include "elf/elf_constants.h"

namespace {

// Notes longer than this are taken for damage: real property notes are tiny.
constexpr std::uint64_t kNoteLimit = 1 << 16;
constexpr std::uint64_t kDynamicLimit = 1 << 20;

struct Header {
  std::uint32_t type;
  std::uint32_t flags;
  std::uint64_t offset, vaddr, filesz, memsz, align;
};

// Rounds up to a multiple of `alignment`, which must not be 0: (5, 4) gives 8, (8, 4) stays 8.
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// The x86 ISA level a note segment asks for, read as the loader reads it:
// the notes of type NT_GNU_PROPERTY_TYPE_0 named "GNU", properties in
// ascending order, the level property 4 bytes long.
std::uint32_t isa_needed_of(const std::string& notes, std::uint64_t alignment) {
  const ElfMemoryBytes block(notes);
  std::uint64_t at = 0;
  while (at + 12 <= notes.size()) {
    const std::uint64_t namesz = block.number(at, 4, "note");
    const std::uint64_t descsz = block.number(at + 4, 4, "note");
    const std::uint64_t type = block.number(at + 8, 4, "note");
    // The name is padded to 4 bytes, the descriptor to `alignment`: with namesz 4 and descsz 16 at
    // offset 0, desc is 16 and end is 32. Both sizes are 32-bit values, so these 64-bit sums
    // cannot wrap.
    const std::uint64_t desc = at + 12 + align_up(namesz, 4);
    const std::uint64_t end = desc + align_up(descsz, alignment);
    // Tests the unpadded size, so a last note without its trailing padding still counts. A
    // truncated note ends the search with 0, the same answer as no mark.
    if (desc + descsz > notes.size()) return 0;
    if (type == kNtGnuPropertyType0 && namesz == 4 &&
        notes.compare(at + 12, 4, std::string("GNU\0", 4)) == 0) {
      std::uint64_t p = desc;
      while (p + 8 <= desc + descsz) {
        const std::uint64_t property = block.number(p, 4, "property");
        const std::uint64_t datasz = block.number(p + 4, 4, "property");
        if (p + 8 + datasz > desc + descsz) return 0;
        if (property == kPropertyX86IsaNeeded)
          return datasz == 4 ? static_cast<std::uint32_t>(block.number(p + 8, 4, "property")) : 0;
        // In ascending order the level cannot follow a larger property, so the search ends here.
        if (property > kPropertyX86IsaNeeded) return 0;
        // A 4-byte value takes 16 bytes: 8 of header and 8 of padded data.
        p += 8 + align_up(datasz, 8);
      }
    }
    at = end;
  }
  return 0;
}

}  // namespace

ElfSegmentFacts elf_segment_facts_read(const ElfBytes& bytes) {
  const std::uint64_t phoff = bytes.number(32, 8, "file header");
  const std::uint64_t phnum = bytes.number(56, 2, "file header");
  const std::string table = bytes.read(phoff, phnum * kProgramHeaderSize, "program header table");
  const ElfMemoryBytes entries(table);
  std::vector<Header> headers;
  for (std::uint64_t at = 0; at < table.size(); at += kProgramHeaderSize)
    headers.push_back(
        {static_cast<std::uint32_t>(entries.number(at, 4, "program header")),
         static_cast<std::uint32_t>(entries.number(at + 4, 4, "program header")),
         entries.number(at + 8, 8, "program header"), entries.number(at + 16, 8, "program header"),
         entries.number(at + 32, 8, "program header"), entries.number(at + 40, 8, "program header"),
         entries.number(at + 48, 8, "program header")});
  ElfSegmentFacts facts;
  bool property_segment = false;
  for (const Header& h : headers) {
    if (h.type == kPtGnuStack) {
      facts.stack_header = true;
      facts.stack_executable = (h.flags & kPfExecute) != 0;
    } else if (h.type == kPtTls) {
      facts.tls_size = h.memsz;
      facts.tls_align = h.align;
      facts.tls_vaddr = h.vaddr;
    } else if (h.type == kPtGnuProperty && !property_segment && h.filesz <= kNoteLimit) {
      // PT_GNU_PROPERTY, when there, is what the loader reads; the notes are
      // its fallback.
      property_segment = true;
      facts.isa_needed = isa_needed_of(bytes.read(h.offset, h.filesz, "property note"), 8);
    } else if (h.type == kPtDynamic && h.filesz <= kDynamicLimit) {
      // Rounds down to whole entries, so a trailing fragment is not decoded.
      const std::string block =
          bytes.read(h.offset, h.filesz / kDynamicEntrySize * kDynamicEntrySize, "dynamic section");
      const ElfMemoryBytes dynamic(block);
      for (std::uint64_t at = 0; at < block.size(); at += kDynamicEntrySize) {
        const std::uint64_t tag = dynamic.number(at, 8, "dynamic entry");
        // DT_NULL ends the array; whatever follows it in the segment does not count.
        if (tag == kDtNull) break;
        if (tag == kDtFlags)
          facts.static_tls = (dynamic.number(at + 8, 8, "dynamic entry") & kDfStaticTls) != 0;
      }
    }
  }
  // The first nonzero level wins. A property segment that was read suppresses this pass even when
  // it gave 0.
  if (!property_segment)
    for (const Header& h : headers)
      if (h.type == kPtNote && (h.align == 8) && h.filesz <= kNoteLimit && facts.isa_needed == 0)
        facts.isa_needed = isa_needed_of(bytes.read(h.offset, h.filesz, "note"), 8);
  return facts;
}
