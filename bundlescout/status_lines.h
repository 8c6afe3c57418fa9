#pragma once

// The lines bundlescout ends with on standard error when its report did not
// reach the host. scanhost recognises them, so both take them from here: the
// patterns bundlescout writes with ({fmt}, the tag as argument) and the whole
// lines for the default tag, built from the same pieces.
#define BUNDLESCOUT_STATUS_TAG "bundlescout"

inline constexpr char kStatusTag[] = BUNDLESCOUT_STATUS_TAG;
inline constexpr char kTimeoutPattern[] = "[{}] timeout\n";
inline constexpr char kSocketErrorPattern[] = "[{}] socket error\n";
// Without the line feed, as a line of standard error reads.
inline constexpr char kTimeoutLine[] = "[" BUNDLESCOUT_STATUS_TAG "] timeout";
inline constexpr char kSocketErrorLine[] = "[" BUNDLESCOUT_STATUS_TAG "] socket error";
