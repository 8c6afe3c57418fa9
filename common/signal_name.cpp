/*
 * sigabbrev_np gives the name without "SIG", or null for a number it does not know.
 */
#include "common/signal_name.h"

#include <string.h>

std::string signal_name(int signal_number) {
  const char* abbrev = sigabbrev_np(signal_number);
  return abbrev ? std::string("SIG") + abbrev : "SIG" + std::to_string(signal_number);
}
