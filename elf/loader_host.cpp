/*
 * Turns processor features and the kernel's platform string into the ordered folder names a
 * library search tries. CPUID and XGETBV answers become a few flags first; loader_host_detect then
 * appends folders according to them, so the order of its push_back calls is the search order.
 */
#include "elf/loader_host.h"

#include <cpuid.h>
#include <sys/auxv.h>

#include <cstdint>

namespace {

struct CpuFeatures {
  bool v2 = false;
  bool v3 = false;
  bool v4 = false;
  bool haswell = false;  // the loader's "haswell" platform of Intel CPUs
};

bool bit(unsigned value, int index) {
  return (value >> index & 1u) != 0;
}

// The x86-64 ISA levels as the loader tests them: every feature present
// and, for AVX and AVX-512, enabled by the kernel (XCR0).
CpuFeatures cpu_features_detect() {
  CpuFeatures f;
  unsigned a = 0, b = 0, c1 = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c1, &d)) return f;
  unsigned b7 = 0, c7 = 0, d7 = 0, a7 = 0;
  __cpuid_count(7, 0, a7, b7, c7, d7);
  unsigned ax = 0, bx = 0, cx = 0, dx = 0;
  const bool extended = __get_cpuid(0x80000001, &ax, &bx, &cx, &dx) != 0;
  std::uint64_t xcr0 = 0;
  // XGETBV raises an invalid-opcode fault unless this bit is set. Without it xcr0 stays 0 and both
  // state tests below fail.
  if (bit(c1, 27)) {  // OSXSAVE
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    xcr0 = std::uint64_t{hi} << 32 | lo;
  }
  // Bits 1 and 2 are the SSE and AVX register state; AVX-512 adds bits 5 to 7. With xcr0 = 0x7 the
  // first test passes and the second fails.
  const bool avx_state = (xcr0 & 0x6) == 0x6;
  const bool avx512_state = (xcr0 & 0xe6) == 0xe6;
  const bool lahf = extended && bit(cx, 0);
  const bool lzcnt = extended && bit(cx, 5);
  f.v2 = bit(c1, 0) && bit(c1, 9) && bit(c1, 13) && bit(c1, 19) && bit(c1, 20) && bit(c1, 23) &&
         lahf;
  const bool avx = avx_state && bit(c1, 28);
  const bool avx2 = avx && bit(b7, 5);
  const bool bmi1 = bit(b7, 3);
  const bool bmi2 = bit(b7, 8);
  const bool movbe = bit(c1, 22);
  f.v3 = f.v2 && avx2 && bmi1 && bmi2 && bit(c1, 29) && bit(c1, 12) && lzcnt && movbe;
  f.v4 = f.v3 && avx512_state && bit(b7, 16) && bit(b7, 17) && bit(b7, 28) && bit(b7, 30) &&
         bit(b7, 31);
  unsigned max = 0, vb = 0, vc = 0, vd = 0;
  __get_cpuid(0, &max, &vb, &vc, &vd);
  // The vendor string arrives in EBX, EDX, ECX order, four little-endian characters each:
  // 0x756e6547 is "Genu".
  const bool intel = vb == 0x756e6547 && vd == 0x49656e69 && vc == 0x6c65746e;  // GenuineIntel
  const bool avx512cd = avx512_state && bit(b7, 28);
  f.haswell = intel && !avx512cd && avx2 && bmi1 && bmi2 && lzcnt && movbe && bit(c1, 23);
  return f;
}

}  // namespace

LoaderHost loader_host_detect() {
  const CpuFeatures cpu = cpu_features_detect();
  LoaderHost host;
  const char* platform = reinterpret_cast<const char*>(getauxval(AT_PLATFORM));
  host.platform = platform ? platform : "x86_64";
  if (cpu.haswell) host.platform = "haswell";
  host.lib = "lib/x86_64-linux-gnu";
  if (cpu.v4) host.hwcaps_subdirs.push_back("x86-64-v4");
  if (cpu.v3) host.hwcaps_subdirs.push_back("x86-64-v3");
  if (cpu.v2) host.hwcaps_subdirs.push_back("x86-64-v2");
  // Every subset of platform and hardware capability, with and without
  // "tls", most specific first.
  const std::string p = host.platform + "/";
  const std::string h = "x86_64/";
  // With platform "haswell" the eight entries run tls/haswell/x86_64/, tls/haswell/, tls/x86_64/,
  // tls/, then the same four without tls/, ending in the empty name.
  for (const std::string tls : {"tls/", ""})
    for (const std::string& tail : {p + h, p, h, std::string()}) host.legacy_subdirs.push_back(tls + tail);
  host.default_dirs = {"/lib/x86_64-linux-gnu/", "/usr/lib/x86_64-linux-gnu/", "/lib/", "/usr/lib/"};
  return host;
}
