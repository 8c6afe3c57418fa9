#include "hostaudit/audit_entry.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostaudit/audit_message.h"
#include "hostaudit/audit_report.h"
#include "hostaudit/checks.h"
#include "hostaudit/dialog_tools.h"
#include "hostaudit/terminal_text.h"
#include "hostaudit/windows/wayland_message.h"
#include "hostaudit/windows/x11_message.h"

namespace {

constexpr char kWelcomeTemplate[] =
    "Welcome to {}!\n\nAll the required software or system features are not installed, and "
    "thus the software cannot run properly.\nMake sure that the following software, features, "
    "configuration and libraries are available on your system: \n \n{}\n\nIf you do not want to "
    "see this message again, run the app with TESSEL_SKIP_HOSTAUDIT=1 environment variable set.";

// Only the exact option counts; the first argument is always the executable.
bool options_request(int argc, const char* const argv[], const char* option) {
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], option) == 0) return true;
  }
  return false;
}

// The name the message welcomes to and the window is titled with.
const char* application_name() {
  const char* name = std::getenv("TESSEL_CUSTOM_APP_APPLICATION_NAME");
  return name != nullptr ? name : "velmor tessel";
}

std::string message_wrap(const std::string& body) {
  // The body is an argument, not part of the pattern: its braces stay literal.
  return fmt::format(kWelcomeTemplate, application_name(), body);
}

}  // namespace

int audit_run(int argc, const char* const argv[], bool has_avx2) {
  if (argc < 2) return 1;
  std::string body;
  {
    // The libraries stay loaded until the findings have been described.
    OpenLibraries libraries;
    const CheckProbes probes = system_probes(libraries);
    const AuditFindings findings = audit_find(argv[1], has_avx2, probes);
    if (options_request(argc, argv, "--json")) {
      const AuditReport report = audit_report(findings, probes);
      // A short write may come from the buffer's first flush inside fwrite; the
      // final flush alone would not see it.
      const bool written =
          std::fwrite(report.json.data(), 1, report.json.size(), stdout) == report.json.size() &&
          std::fflush(stdout) == 0;
      if (written) return report.status;
      fmt::print(stderr, "hostaudit: write error: {}\n", std::strerror(errno));
      return 2;
    }
    // Ahead of the message, and even when nothing else is missing.
    const std::string unreadable = audit_unreadable_line(findings);
    std::fwrite(unreadable.data(), 1, unreadable.size(), stderr);
    body = audit_message_body(findings, probes);
  }
  const bool no_gui = options_request(argc, argv, "--no-gui");
  if (body.empty()) return 0;

  const std::string message = message_wrap(body);
  // Library names come from the executable: on a terminal their control
  // characters are shown, not obeyed.
  const std::string shown = isatty(STDERR_FILENO) ? terminal_text(message) : message;
  std::fwrite(shown.data(), 1, shown.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  if (no_gui || std::getenv("TESSEL_SKIP_HOSTAUDIT") != nullptr) return 0;

  if (dialog_tools_show(message)) return 1;
  if (std::getenv("WAYLAND_DISPLAY") != nullptr)
    show_wayland_message(message.data(), message.size(), socket_receive);
  // The window reports its own failures; the audit ends the same way after it.
  if (std::getenv("DISPLAY") != nullptr)
    show_x11_message(message.data(), message.size(), application_name());
  return 1;
}
