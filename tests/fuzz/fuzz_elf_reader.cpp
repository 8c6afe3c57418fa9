// Any byte string as the host executable: the reader must never read or write
// outside its buffers, and every name and search path it returns comes from the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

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
    for (const std::string& name : reading.dynamic->needed) check_from_input(name, image);
    if (reading.dynamic->runpath) check_from_input(*reading.dynamic->runpath, image);
    if (reading.dynamic->rpath) check_from_input(*reading.dynamic->rpath, image);
  }
  return 0;
}
