// Any byte string as the host executable: the reader must never read or write
// outside its buffers, and every name it returns comes from the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "hostaudit/elf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string image(reinterpret_cast<const char*>(data), size);
  std::istringstream in(image);
  const auto names = read_needed_libraries(in);
  if (names) {
    for (const std::string& name : *names)
      if (name.size() > size || (!name.empty() && image.find(name) == std::string::npos))
        std::abort();
  }
  return 0;
}
