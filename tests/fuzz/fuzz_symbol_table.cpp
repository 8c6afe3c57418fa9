// Any byte string as a shared object whose symbols and segments the check of
// binaries reads: the readers must never read or write outside their buffers
// and may only fail with their own errors (a spent budget among them); a
// lookup of each name the object refers to must end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "elf/elf_object.h"
#include "elf/object_segments.h"
#include "elf/symbol_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string image(reinterpret_cast<const char*>(data), size);
  const ElfMemoryBytes bytes(image);
  try {
    const ElfObject object = elf_object_read(bytes);
    if (!elf_header_native(object.header)) return 0;
    elf_segment_facts_read(bytes);
    const SymbolTable table(bytes, object);
    LookupBudget budget{1 << 20};
    for (const UndefinedSymbol& symbol : table.undefined()) {
      const SymbolVersion* version = symbol.version ? &table.versions()[symbol.version] : nullptr;
      table.lookup(symbol.name, symbol_gnu_hash(symbol.name), version, true, &budget);
    }
    table.lookup("one", symbol_gnu_hash("one"), nullptr, false, &budget, true);
  } catch (const ElfReadError&) {
  }
  return 0;
}
