/*
 * Turns the audit's findings into text through a single writer, so the streamed form, the whole
 * string and the emptiness test agree on content and order.
 */
#include "hostaudit/audit_message.h"

namespace {

constexpr char kAvx2Warning[] =
    "AVX2 not supported! Use at your own risk. For a build which works on older CPUs, use "
    "Flatpak, the .deb packages or build from source.\n";

}  // namespace

void audit_message_write(const AuditFindings& findings, const CheckProbes& probes,
                         const TextSink& out) {
  if (!findings.has_avx2) out(kAvx2Warning);
  libraries_describe(findings.libraries, out, probes);
  programs_describe(findings.programs, out, probes);
}

std::string audit_message_body(const AuditFindings& findings, const CheckProbes& probes) {
  std::string body;
  // Each piece is copied at once, so its view need not outlive the call.
  audit_message_write(findings, probes, [&body](std::string_view text) { body += text; });
  return body;
}

bool audit_message_empty(const AuditFindings& findings, const CheckProbes& probes) {
  bool empty = true;
  // The writer runs to its end, but only a flag is kept. An empty piece does not count as text.
  audit_message_write(findings, probes,
                      [&empty](std::string_view text) { empty = empty && text.empty(); });
  return empty;
}

std::string audit_unreadable_line(const AuditFindings& findings) {
  if (findings.libraries.host.dynamic) return "";
  return findings.libraries.host_executable + " is not a readable, valid 64-bit ELF file\n";
}
