#include "hostaudit/hostaudit_entry.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostaudit/audit_report.h"
#include "hostaudit/checks.h"
#include "hostaudit/dialog_tools.h"
#include "hostaudit/windows/wayland_message.h"
#include "hostaudit/windows/x11_message.h"

namespace {

// The message is this head, the findings' lines, then the tail.
constexpr char kWelcomeHead[] =
    "Welcome to {}!\n\nAll the required software or system features are not installed, and "
    "thus the software cannot run properly.\nMake sure that the following software, features, "
    "configuration and libraries are available on your system: \n \n";
constexpr char kWelcomeTail[] =
    "\n\nIf you do not want to "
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

std::string message_head() {
  return fmt::format(kWelcomeHead, application_name());
}

std::string message_wrap(const std::string& body) {
  return message_head() + body + kWelcomeTail;
}

// Writes text to standard error; on a terminal, library names (which come
// from the executable) have their control characters shown, not obeyed.
void error_write(std::string_view text, bool terminal) {
  const std::string shown = terminal ? terminal_text(std::string(text)) : std::string();
  const std::string_view out = terminal ? std::string_view(shown) : text;
  std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace

std::string terminal_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7f)
      out += fmt::format("\\x{:02x}", byte);
    else
      out += c;
  }
  return out;
}

int audit_run(int argc, const char* const argv[], bool has_avx2) {
  if (argc < 2) return 1;
  const bool gui =
      !options_request(argc, argv, "--no-gui") && std::getenv("TESSEL_SKIP_HOSTAUDIT") == nullptr;
  std::string body;
  {
    // Started first: the shell looks for the programs while the libraries load.
    ProgramSearch programs(required_program_names());
    // The libraries stay loaded until the findings have been described.
    OpenLibraries libraries(argv[1]);
    const CheckProbes probes = system_probes(libraries, programs);
    const AuditFindings findings = audit_find(argv[1], has_avx2, probes);
    if (options_request(argc, argv, "--json")) {
      // Written piece by piece: the document may be far larger than the
      // executable it describes. A short write may come from the buffer's
      // flush inside any fwrite; the final flush alone would not see it.
      bool written = true;
      const int status = audit_report_write(findings, probes, [&written](std::string_view text) {
        written = written && std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
      });
      written = written && std::fflush(stdout) == 0;
      if (written) return status;
      fmt::print(stderr, "hostaudit: write error: {}\n", std::strerror(errno));
      return 2;
    }
    // Ahead of the message, and even when nothing else is missing.
    const std::string unreadable = audit_unreadable_line(findings);
    std::fwrite(unreadable.data(), 1, unreadable.size(), stderr);
    if (audit_message_empty(findings, probes)) return 0;
    // With no window to show it, the message is written as it is made, never
    // whole in memory: it may be far larger than the executable.
    if (!gui) {
      const bool terminal = isatty(STDERR_FILENO);
      error_write(message_head(), terminal);
      audit_message_write(findings, probes,
                          [terminal](std::string_view text) { error_write(text, terminal); });
      error_write(kWelcomeTail, terminal);
      std::fputc('\n', stderr);
      std::fflush(stderr);
      return 0;
    }
    body = audit_message_body(findings, probes);
  }

  const std::string message = message_wrap(body);
  // Library names come from the executable: on a terminal their control
  // characters are shown, not obeyed.
  const std::string shown = isatty(STDERR_FILENO) ? terminal_text(message) : message;
  std::fwrite(shown.data(), 1, shown.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);

  if (dialog_tools_show(message)) return 1;
  if (std::getenv("WAYLAND_DISPLAY") != nullptr)
    wayland_message_show(message.data(), message.size(), socket_receive);
  // The window reports its own failures; the audit ends the same way after it.
  if (std::getenv("DISPLAY") != nullptr)
    x11_message_show(message.data(), message.size(), application_name());
  return 1;
}
