// Any byte string as /etc/os-release: parsing and the family rules must accept
// it and give a family between 0 and 9.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "hostaudit/distribution.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const DistroFamily family = family_from_os_release(os_release_parse(in));
  const int number = static_cast<int>(family);
  if (number < 0 || number > 9) std::abort();
  if (!install_template(family).empty() != (family != DistroFamily::kNone)) std::abort();
  return 0;
}
