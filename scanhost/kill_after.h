#pragma once
// How long a scanner may run before scanhost kills it, unless --kill-after says otherwise.

#include <chrono>

#include "scanner_contract/scanner_contract.h"

// Seconds after its start that a scanner still running is killed unless
// --kill-after says otherwise: past the scanner's own deadline and exit
// delay, with room for a loaded machine, so that a scanner that gives up in
// time is never taken for a hung one.
inline constexpr double kKillAfterDefault =
    std::chrono::duration<double>(kScannerDeadline + kScannerExitDelay +
                                  std::chrono::milliseconds(4500))
        .count();
