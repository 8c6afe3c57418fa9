/*
 * Makes random hexadecimal tokens and compares them without stopping at the first difference.
 */
#include "scanhost/reports/token.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

std::string token_generate() {
  unsigned char bytes[16];
  size_t have = 0;
  while (have < sizeof bytes) {
    const ssize_t n = getrandom(bytes + have, sizeof bytes - have, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    // getrandom may fill less than asked; the next pass continues after these bytes.
    have += static_cast<size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += digits[b >> 4];
    token += digits[b & 15];
  }
  return token;
}

bool token_equal(const std::string& expected, const std::string& given) {
  // A length mismatch sets a bit that the loop cannot clear, since the loop ignores whatever given
  // holds past expected.size().
  unsigned char diff = expected.size() == given.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= static_cast<unsigned char>(static_cast<unsigned char>(expected[i]) ^ g);
  }
  return diff == 0;
}
