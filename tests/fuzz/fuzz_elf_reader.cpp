// Any byte string as the host executable or as a shared object: the readers
// must never read or write outside their buffers, may only fail with their own
// error, and every name and search path they return comes from the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "elf/elf_object.h"
#include "elf/elf_reader.h"

namespace {

void check_from_input(const std::string& text, const std::string& image) {
  if (text.size() > image.size() || (!text.empty() && image.find(text) == std::string::npos))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string image(reinterpret_cast<const char*>(data), size);
  std::istringstream in(image);
  const ElfReading reading = elf_dynamic_read(in);
  if (reading.dynamic.has_value() != (reading.problem == ElfProblem::kNone)) std::abort();
  if (reading.dynamic) {
    for (const std::string_view name : reading.dynamic->needed)
      check_from_input(std::string(name), image);
    if (reading.dynamic->runpath) check_from_input(*reading.dynamic->runpath, image);
    if (reading.dynamic->rpath) check_from_input(*reading.dynamic->rpath, image);
  }
  try {
    const ElfMemoryBytes bytes(image);
    const ElfObject object = elf_object_read(bytes);
    for (const std::string& name : object.needed) check_from_input(name, image);
    if (object.soname) check_from_input(*object.soname, image);
    if (object.runpath) check_from_input(*object.runpath, image);
    if (object.rpath) check_from_input(*object.rpath, image);
    for (const ElfVersionNeed& need : object.version_needs) check_from_input(need.version, image);
    for (const ElfVersionDefinition& definition : object.version_definitions)
      check_from_input(definition.name, image);
    elf_symbol_exported(bytes, object, "lv2_descriptor");
  } catch (const ElfReadError&) {
  }
  return 0;
}
