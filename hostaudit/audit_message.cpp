#include "hostaudit/audit_message.h"

namespace {

constexpr char kAvx2Warning[] =
    "AVX2 not supported! Use at your own risk. For a build which works on older CPUs, use "
    "Flatpak, the .deb packages or build from source.\n";

}  // namespace

std::string audit_message_body(const AuditFindings& findings, const CheckProbes& probes) {
  std::string body;
  if (!findings.has_avx2) body += kAvx2Warning;
  libraries_describe(findings.libraries, body, probes);
  programs_describe(findings.programs, body, probes);
  return body;
}

std::string audit_unreadable_line(const AuditFindings& findings) {
  if (findings.libraries.host.dynamic) return "";
  return findings.libraries.host_executable + " is not a readable, valid 64-bit ELF file\n";
}
