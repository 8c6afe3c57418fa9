#include "scanhost/lines/scan_ending.h"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include "scanner_contract/scanner_contract.h"

const char* ending_name(Ending ending) {
  switch (ending) {
    case Ending::kReport:
      return "report";
    case Ending::kErrorReport:
      return "error-report";
    case Ending::kTimeout:
      return "timeout";
    case Ending::kSocketError:
      return "socket-error";
    case Ending::kNoResources:
      return "no-resources";
    case Ending::kReportTooLarge:
      return "report-too-large";
    case Ending::kNoReport:
      return "no-report";
    case Ending::kCrash:
      return "crash";
    case Ending::kOutOfMemory:
      return "out-of-memory";
    case Ending::kKilled:
      return "killed";
    case Ending::kInterrupted:
      return "interrupted";
    case Ending::kSpawnFailed:
      return "spawn-failed";
    case Ending::kNotFound:
      return "not-found";
  }
  return "unknown";
}

std::optional<Ending> ending_from_name(const std::string& name) {
  // The endings are numbered from 0 in order, and a number past the last
  // one has no name, so every ending is tried without a list of its own.
  for (int i = 0;; ++i) {
    const char* candidate = ending_name(static_cast<Ending>(i));
    if (strcmp(candidate, "unknown") == 0) return std::nullopt;
    if (name == candidate) return static_cast<Ending>(i);
  }
}

bool ending_has_report(Ending ending) {
  return ending == Ending::kReport || ending == Ending::kErrorReport;
}

namespace {

bool text_has_line(const std::string& text, const std::string& line) {
  size_t at = 0;
  while ((at = text.find(line, at)) != std::string::npos) {
    const bool starts = at == 0 || text[at - 1] == '\n';
    const size_t after = at + line.size();
    const bool ends = after == text.size() || text[after] == '\n';
    if (starts && ends) return true;
    at = after;
  }
  return false;
}

bool scanner_said(const std::string& text, ScannerStatus status) {
  return text_has_line(text, scanner_status_line(status));
}

// Most of the scanner's memory limit was in pages in use.
bool limit_filled(const ScanOutcome& outcome) {
  return outcome.memory_limit > 0 && outcome.peak_resident >= outcome.memory_limit / 4 * 3;
}

// A failed allocation ends the scanner in one of two ways. C++ code throws
// std::bad_alloc: the scan's own boundary names it, or the runtime aborts
// with its message. C code (the RDF parser and store) mostly goes on with a
// null pointer and crashes; that is taken for a lack of memory only when
// the scanner had by then filled most of its limit with pages in use.
bool out_of_memory(const ScanOutcome& outcome) {
  const int status = outcome.wait_status;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1 &&
      scanner_said(outcome.stderr_text, ScannerStatus::kOutOfMemory))
    return true;
  if (!WIFSIGNALED(status)) return false;
  const int signal_number = WTERMSIG(status);
  if (signal_number == SIGABRT &&
      text_has_line(outcome.stderr_text,
                    "terminate called after throwing an instance of 'std::bad_alloc'"))
    return true;
  const bool fault =
      signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGABRT;
  return fault && limit_filled(outcome);
}

// The loader's failure (a library it could not map under the memory limit,
// say), or a served scan's process that could not be set up: the status of
// a program that never started, and none of the scanner's own lines.
bool never_began(const ScanOutcome& outcome) {
  const int status = outcome.wait_status;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != kNotStartedStatus) return false;
  for (const ScannerStatus said : {ScannerStatus::kTimeout, ScannerStatus::kSocketError,
                                   ScannerStatus::kOutOfMemory, ScannerStatus::kOutOfResources}) {
    if (scanner_said(outcome.stderr_text, said)) return false;
  }
  return true;
}

}  // namespace

Ending ending_classify(const ScanOutcome& outcome) {
  if (!outcome.spawned) return Ending::kSpawnFailed;
  // A verified report counts whatever happened afterwards.
  if (outcome.has_report) return outcome.report_is_error ? Ending::kErrorReport : Ending::kReport;
  // Its connection then closed, but for the bundle's size, not by chance.
  if (outcome.report_too_large) return Ending::kReportTooLarge;
  if (outcome.interrupted) return Ending::kInterrupted;
  if (outcome.killed) return Ending::kKilled;
  if (never_began(outcome)) return Ending::kSpawnFailed;
  // Said by the scanner itself, with a status of its own; but a bundle whose
  // data filled the scanner's memory limit left it none for its own workings.
  if (WIFEXITED(outcome.wait_status) && WEXITSTATUS(outcome.wait_status) == kResourcesStatus &&
      scanner_said(outcome.stderr_text, ScannerStatus::kOutOfResources))
    return limit_filled(outcome) ? Ending::kOutOfMemory : Ending::kNoResources;
  if (out_of_memory(outcome)) return Ending::kOutOfMemory;
  if (WIFSIGNALED(outcome.wait_status)) return Ending::kCrash;
  if (WIFEXITED(outcome.wait_status) && WEXITSTATUS(outcome.wait_status) == 1) {
    if (scanner_said(outcome.stderr_text, ScannerStatus::kTimeout)) return Ending::kTimeout;
    if (scanner_said(outcome.stderr_text, ScannerStatus::kSocketError)) return Ending::kSocketError;
  }
  return Ending::kNoReport;
}
