/*
 * Sorts a finished scan into one ending by tests whose order matters, and gives endings and
 * signals their printed names.
 */
#include "scanhost/scan_ending.h"

#include <string.h>
#include <sys/wait.h>

const char* ending_name(Ending ending) {
  switch (ending) {
    case Ending::report:
      return "report";
    case Ending::error_report:
      return "error-report";
    case Ending::timeout:
      return "timeout";
    case Ending::socket_error:
      return "socket-error";
    case Ending::no_report:
      return "no-report";
    case Ending::crash:
      return "crash";
    case Ending::killed:
      return "killed";
    case Ending::spawn_failed:
      return "spawn-failed";
  }
  return "unknown";
}

bool ending_has_report(Ending ending) {
  return ending == Ending::report || ending == Ending::error_report;
}

std::string signal_name(int signal_number) {
  // Signal 9 gives "SIGKILL"; a number without an abbreviation gives null here, so 40 becomes
  // "SIG40".
  const char* abbrev = sigabbrev_np(signal_number);
  return abbrev ? std::string("SIG") + abbrev : "SIG" + std::to_string(signal_number);
}

namespace {

// Only a whole line counts: the marker inside a longer line does not match.
bool has_line(const std::string& text, const std::string& line) {
  size_t at = 0;
  while ((at = text.find(line, at)) != std::string::npos) {
    const bool starts = at == 0 || text[at - 1] == '\n';
    const size_t after = at + line.size();
    const bool ends = after == text.size() || text[after] == '\n';
    if (starts && ends) return true;
    // Skips no match, since one starting inside this one would need a newline within `line`.
    at = after;
  }
  return false;
}

}  // namespace

Ending ending_classify(const ScanOutcome& outcome) {
  if (!outcome.spawned) return Ending::spawn_failed;
  // A verified report counts whatever happened afterwards.
  if (outcome.has_report) return outcome.report_is_error ? Ending::error_report : Ending::report;
  // Tested before the signal, or scanhost's own SIGKILL would be taken for a crash.
  if (outcome.killed) return Ending::killed;
  if (WIFSIGNALED(outcome.wait_status)) return Ending::crash;
  // The markers count only with exit status 1; with any other status the same text ends as
  // no_report.
  if (WIFEXITED(outcome.wait_status) && WEXITSTATUS(outcome.wait_status) == 1) {
    if (has_line(outcome.stderr_text, "[bundlescout] timeout")) return Ending::timeout;
    if (has_line(outcome.stderr_text, "[bundlescout] socket error")) return Ending::socket_error;
  }
  return Ending::no_report;
}
