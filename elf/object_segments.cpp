#include "elf/object_segments.h"

#include <elf.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "elf/mapped_image.h"
#include "elf/segment_mapping.h"

namespace {

// Of a note segment no more than this is held (real property notes are
// tiny); a walk past it ends there.
constexpr std::uint64_t kNoteLimit = 1 << 16;
constexpr std::uint64_t kDynamicLimit = 1 << 20;

using Header = Elf64_Phdr;

// Rounds up to a multiple of `alignment`, which must not be 0: (5, 4) gives 8, (8, 4) stays 8.
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// What the loader keeps of an object's GNU property notes (l_property).
struct Properties {
  enum { kUnknown, kNone, kValid } state = kUnknown;
  std::uint32_t isa_needed = 0;
};

// One note segment of `size` bytes as this system's loader (glibc 2.36 on
// x86) reads it: the first NT_GNU_PROPERTY_TYPE_0 note named "GNU", its
// properties in ascending order; a second such note anywhere drops what the
// first said. `notes`: as much of it as is mapped; `ran_out` is set where
// the walk read past that.
void property_notes_read(const std::string& notes, std::uint64_t size, Properties& p,
                         std::optional<std::uint64_t>& ran_out) {
  if (p.state != Properties::kUnknown) return;
  const ElfMemoryBytes block(notes);
  const auto word = [&](std::uint64_t at) -> std::uint64_t {
    if (at + 4 <= notes.size()) return block.number(at, 4, "note");
    if (!ran_out) ran_out = at;
    return 0;
  };
  std::uint32_t needed_1 = 0, feature_1 = 0, isa = 0;
  std::uint64_t last = 0;
  for (std::uint64_t at = 0; at + 12 < size && !ran_out;) {
    const std::uint64_t namesz = word(at), descsz = word(at + 4), type = word(at + 8);
    if (namesz == 4 && type == NT_GNU_PROPERTY_TYPE_0 && word(at + 12) == 0x00554e47) {  // "GNU"
      if (p.state != Properties::kUnknown) return;
      p.state = Properties::kNone;
      if (descsz < 8 || descsz % 8 != 0) return;
      std::uint64_t ptr = at + 16;
      const std::uint64_t end = ptr + descsz;
      do {
        const std::uint64_t property = word(ptr), datasz = word(ptr + 4);
        if (property < last) return;
        ptr += 8;
        if (ptr + datasz > end) return;
        last = property;
        if (property == GNU_PROPERTY_X86_FEATURE_1_AND ||
            property == GNU_PROPERTY_X86_ISA_1_NEEDED || property == GNU_PROPERTY_1_NEEDED) {
          if (datasz != 4) return;
          if (property == GNU_PROPERTY_X86_FEATURE_1_AND) feature_1 = word(ptr);
          if (property == GNU_PROPERTY_1_NEEDED) needed_1 = word(ptr);
          if (property == GNU_PROPERTY_X86_ISA_1_NEEDED) {
            isa = static_cast<std::uint32_t>(word(ptr));
            break;
          }
        } else if (property > GNU_PROPERTY_X86_ISA_1_NEEDED) {
          break;
        }
        ptr += align_up(datasz, 8);
      } while (end >= ptr && end - ptr >= 8 && !ran_out);
    }
    at = align_up(align_up(at + 12 + namesz, 8) + descsz, 8);
  }
  p.state = needed_1 || feature_1 || isa ? Properties::kValid : Properties::kNone;
  if (p.state == Properties::kValid) p.isa_needed = isa;
}

// The entries of the dynamic table the loader asserts on as it reads them
// (elf_get_dynamic_info), in its words; "" when they are sound.
std::string dynamic_assertions(const ElfMemoryBytes& dynamic, std::uint64_t size) {
  std::optional<std::uint64_t> pltrel, rela, relaent, relr, relrent, relasz, jmprel, pltrelsz;
  for (std::uint64_t at = 0; at + sizeof(Elf64_Dyn) <= size; at += sizeof(Elf64_Dyn)) {
    const std::uint64_t tag = dynamic.number(at, 8, "dynamic entry");
    const std::uint64_t value = dynamic.number(at + 8, 8, "dynamic entry");
    if (tag == DT_NULL) break;
    if (tag == DT_PLTREL) pltrel = value;
    if (tag == DT_RELA) rela = value;
    if (tag == DT_RELAENT) relaent = value;
    if (tag == DT_RELR) relr = value;
    if (tag == DT_RELRENT) relrent = value;
    if (tag == DT_RELASZ) relasz = value;
    if (tag == DT_JMPREL) jmprel = value;
    if (tag == DT_PLTRELSZ) pltrelsz = value;
  }
  const std::string failed = "elf_get_dynamic_info: Assertion `";
  if (pltrel && *pltrel != DT_RELA)
    return failed + "info[DT_PLTREL]->d_un.d_val == DT_RELA' failed!";
  if (rela && !relaent) return "its DT_RELA has no DT_RELAENT, which the loader reads";
  if (rela && *relaent != sizeof(Elf64_Rela))
    return failed + "info[DT_RELAENT]->d_un.d_val == sizeof (ElfW(Rela))' failed!";
  if (relr && !relrent) return "its DT_RELR has no DT_RELRENT, which the loader reads";
  if (relr && *relrent != sizeof(Elf64_Relr))
    return failed + "info[DT_RELRENT]->d_un.d_val == sizeof (ElfW(Relr))' failed!";
  // Relocating, it takes their sizes and the PLT relocations' address as it
  // finds them.
  if (rela && !relasz) return "its DT_RELA has no DT_RELASZ, which the loader reads";
  if (pltrel && !pltrelsz) return "its DT_PLTREL has no DT_PLTRELSZ, which the loader reads";
  if (pltrel && !jmprel) return "its DT_PLTREL has no DT_JMPREL, which the loader reads";
  return "";
}

}  // namespace

ElfSegmentFacts elf_segment_facts_read(const ElfBytes& bytes) {
  const std::vector<Header> headers = program_headers_read(bytes);
  ElfSegmentFacts facts;
  const Header* dynamic = nullptr;
  for (const Header& h : headers) {
    if (h.p_type == PT_GNU_STACK) {
      facts.stack_header = true;
      facts.stack_executable = (h.p_flags & PF_X) != 0;
    } else if (h.p_type == PT_TLS && h.p_memsz != 0) {
      facts.tls_size = h.p_memsz;
      facts.tls_filesz = h.p_filesz;
      facts.tls_align = h.p_align;
      facts.tls_vaddr = h.p_vaddr;
    } else if (h.p_type == PT_GNU_RELRO) {
      facts.relro_vaddr = h.p_vaddr;
      facts.relro_size = h.p_memsz;
    } else if (h.p_type == PT_DYNAMIC && h.p_filesz != 0) {
      dynamic = &h;  // the last, as the loader takes it
    }
  }
  for (const Header& h : headers)
    if (h.p_type == PT_LOAD && facts.tls_vaddr >= h.p_vaddr &&
        facts.tls_vaddr - h.p_vaddr <= h.p_memsz &&
        facts.tls_filesz <= h.p_memsz - (facts.tls_vaddr - h.p_vaddr))
      facts.tls_image_mapped = true;
  const SegmentMapping mapping = segments_map(headers, bytes.size());
  facts.map_refusal = mapping.refusal;
  facts.loader_fault = mapping.fault;
  // The loader reads the dynamic table in memory, at its address, to DT_NULL.
  std::uint64_t room = 0;
  const std::optional<std::uint64_t> at =
      dynamic ? segment_offset_of(headers, dynamic->p_vaddr, room) : std::nullopt;
  if (at && facts.loader_fault.empty()) {
    // A file part longer than the file: the entries the loader reads lie
    // within it (the object's reading says where it would fault).
    if (*at < bytes.size()) room = std::min(room, bytes.size() - *at);
    const std::string block =
        bytes.read(*at, std::min(room, kDynamicLimit) / sizeof(Elf64_Dyn) * sizeof(Elf64_Dyn),
                   "dynamic section");
    const ElfMemoryBytes table_entries(block);
    for (std::uint64_t entry = 0; entry < block.size(); entry += sizeof(Elf64_Dyn)) {
      const std::uint64_t tag = table_entries.number(entry, 8, "dynamic entry");
      if (tag == DT_NULL) break;
      if (tag == DT_FLAGS)
        facts.static_tls =
            (table_entries.number(entry + 8, 8, "dynamic entry") & DF_STATIC_TLS) != 0;
    }
    const std::string assertion = dynamic_assertions(table_entries, block.size());
    if (!assertion.empty()) facts.loader_fault = "Inconsistency detected by ld.so: " + assertion;
    if (assertion.rfind("its ", 0) == 0) facts.loader_fault = assertion;
  }
  // The loader adds its load address to the entries of a dynamic table that
  // says it is writable: in a read-only mapping that write kills it.
  if (dynamic && (dynamic->p_flags & PF_W) && facts.loader_fault.empty())
    for (const Header& h : headers)
      if (h.p_type == PT_LOAD && h.p_vaddr <= dynamic->p_vaddr &&
          dynamic->p_vaddr - h.p_vaddr < h.p_memsz && !(h.p_flags & PF_W))
        facts.loader_fault = "its dynamic table lies in a read-only segment";
  // The notes are read last to first; PT_GNU_PROPERTY itself is not read
  // for the processor level by this loader.
  std::vector<LoadSegment> loads;
  for (const Header& h : headers)
    if (h.p_type == PT_LOAD) loads.push_back({h.p_offset, h.p_vaddr, h.p_filesz, h.p_memsz});
  const MappedImage image(bytes, loads);
  Properties properties;
  for (std::size_t i = headers.size(); i-- > 0 && facts.loader_fault.empty();) {
    const Header& h = headers[i];
    if (h.p_type == PT_GNU_PROPERTY && h.p_align == 8 && h.p_memsz > 12 &&
        !segment_offset_of(headers, h.p_vaddr, room))
      facts.loader_fault = "its property segment lies outside its loaded segments";
    if (h.p_type != PT_NOTE || h.p_align != 8 || properties.state != Properties::kUnknown) continue;
    if (h.p_memsz <= 12) continue;  // too short for the loader to read a note
    // Read where the loader reads it: at its address.
    const std::optional<std::uint64_t> notes_at = segment_offset_of(headers, h.p_vaddr, room);
    if (!notes_at) {
      facts.loader_fault = "its note segment lies outside its loaded segments";
      break;
    }
    // The loader walks the notes in its mapping, to their size, whatever
    // the segments hold: past where nothing is mapped it faults, unless
    // little is left to walk of what the process mapped beside the object.
    const std::uint64_t held = image.mapped_run(h.p_vaddr, std::min(h.p_memsz, kNoteLimit));
    std::optional<std::uint64_t> ran_out;
    property_notes_read(image.read(h.p_vaddr, held, "note"), h.p_memsz, properties, ran_out);
    const std::uint64_t stop = ran_out ? h.p_vaddr + *ran_out : 0;
    if (ran_out && !image.mapped(stop) &&
        (!image.beside(stop) || h.p_memsz - *ran_out > kBesideMapping)) {
      facts.loader_fault = "its notes run past its loaded segments";
      break;
    }
  }
  facts.isa_needed = properties.isa_needed;
  return facts;
}
