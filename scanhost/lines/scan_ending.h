#pragma once
// How one scan ended, told apart from the exit status, the scanner's last
// lines on standard error and what scanhost itself saw.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "scanner_contract/scanner_contract.h"

enum class Ending {
  kReport,       // a verified report in the success form
  kErrorReport,  // a verified report in the error form
  kTimeout,      // no report; the scanner gave up at its deadline
  kSocketError,  // no report; the scanner's connection failed or closed
  // no report; the machine had no thread, descriptor or memory for the
  // scanner's own workings (not the bundle's doing)
  kNoResources,
  // no report; scanhost refused a message larger than a report may be (4 MiB)
  kReportTooLarge,
  kNoReport,  // exited without a verified report and without either line
  kCrash,     // ended by a signal that scanhost did not send
  // no report; the scanner ran out of the memory it was allowed
  kOutOfMemory,
  kKilled,       // still running at --kill-after, so killed
  kInterrupted,  // still running when scanhost was interrupted, so killed
  kSpawnFailed,  // could not be started, or exited before it began its work
  kNotFound,     // a path given on the command line names nothing
};

// The name used in the output and the summary, e.g. "socket-error".
const char* ending_name(Ending ending);

// The ending of that name, as a line of an earlier run gives it; nothing for
// a name not known.
std::optional<Ending> ending_from_name(const std::string& name);

// Whether the bundle counts as scanned (a report arrived).
bool ending_has_report(Ending ending);

struct ScanOutcome {
  bool spawned = true;
  bool killed = false;       // scanhost sent the kill at --kill-after
  bool interrupted = false;  // scanhost sent the kill when it was interrupted
  bool report_too_large = false;  // scanhost refused a message over the size of a report
  int wait_status = 0;  // from waitpid
  bool has_report = false;
  bool report_is_error = false;
  std::string stderr_text;  // the end of what the scanner wrote there
  std::uint64_t memory_limit = 0;   // the scanner's address-space limit in bytes; 0: none
  std::uint64_t peak_resident = 0;  // the scanner's largest resident size in bytes
};

Ending ending_classify(const ScanOutcome& outcome);

// Seconds after its start that a scanner still running is killed (its
// ending kKilled) unless --kill-after says otherwise: past the scanner's own
// deadline and exit delay, with room for a loaded machine, so that a scanner
// that gives up in time is never taken for a hung one.
inline constexpr double kKillAfterDefault =
    std::chrono::duration<double>(kScannerDeadline + kScannerExitDelay +
                                  std::chrono::milliseconds(4500))
        .count();
