#pragma once
// What a scanner and the host that starts it agree on: how the scanner is
// started, what it ends with on standard error, the report members the host
// reads, and how long each side waits. Both programs take these from here.

#include <chrono>

// The command line: PROGRAM BUNDLE REQUEST PORT TOKEN, each argument at its
// index here.
enum ScannerArgument {
  kArgumentBundle = 1,   // the bundle's folder
  kArgumentRequest = 2,  // the request number the report answers
  kArgumentPort = 3,     // the host's report port on 127.0.0.1
  kArgumentToken = 4,    // the secret the report carries back
  kArgumentCount = 5,
};

// The environment: the specification bundles the scanner loads before the
// bundle, as folders separated by ":".
inline constexpr char kSpecsVariable[] = "BUNDLESCOUT_SPECS";
// Set to "1", the scanner also says of each plug-in and UI whether a host
// could load its library, judged from the files' bytes.
inline constexpr char kCheckBinariesVariable[] = "BUNDLESCOUT_CHECK_BINARIES";
// The absolute path of the host executable the check judges each library for,
// as it would open inside that program's process; unset: a program that
// exports nothing and has loaded what every C++ program has (the C and C++
// libraries, libm and libgcc_s).
inline constexpr char kHostVariable[] = "BUNDLESCOUT_HOST";
// The LD_LIBRARY_PATH of that program's process, which its launcher sets;
// unset: the scanner's own.
inline constexpr char kHostLibraryPathVariable[] = "BUNDLESCOUT_HOST_LIBRARY_PATH";
// The path of a host's profile: each plug-in then also says whether that host
// would instantiate it and which of its UIs it would show.
inline constexpr char kHostProfileVariable[] = "BUNDLESCOUT_HOST_PROFILE";

// The lines the scanner ends with on standard error when its report did not
// reach the host: the patterns it writes with ({fmt}, the tag as argument)
// and the whole lines for the default tag, built from the same pieces.
#define BUNDLESCOUT_STATUS_TAG "bundlescout"

inline constexpr char kStatusTag[] = BUNDLESCOUT_STATUS_TAG;
inline constexpr char kTimeoutPattern[] = "[{}] timeout\n";
inline constexpr char kSocketErrorPattern[] = "[{}] socket error\n";
// Without the line feed, as a line of standard error reads.
inline constexpr char kTimeoutLine[] = "[" BUNDLESCOUT_STATUS_TAG "] timeout";
inline constexpr char kSocketErrorLine[] = "[" BUNDLESCOUT_STATUS_TAG "] socket error";
// An exception that ended a scan is named on a line of its own: this, then
// the exception's words. A failed allocation thus reads as kOutOfMemoryLine.
#define BUNDLESCOUT_EXCEPTION_PREFIX "Exception: "
inline constexpr char kExceptionPrefix[] = BUNDLESCOUT_EXCEPTION_PREFIX;
inline constexpr char kOutOfMemoryLine[] = BUNDLESCOUT_EXCEPTION_PREFIX "std::bad_alloc";

// The machine, not the bundle, stopped the scanner before or after the
// bundle was read: no thread, event loop, descriptor or memory to be had.
// It says what failed on a line of its own, then ends with this line and
// status; a host starts the scan again later and remembers nothing of it.
inline constexpr char kResourcesPattern[] = "[{}] out of resources\n";
inline constexpr char kResourcesLine[] = "[" BUNDLESCOUT_STATUS_TAG "] out of resources";
inline constexpr int kResourcesStatus = 75;  // EX_TEMPFAIL: try again later

// The status of a scanner that never began its work: the loader could not
// start the program, or a served scan's process could not be set up. It
// writes no line of those below; a host starts the scan once more and
// remembers nothing of it.
inline constexpr int kNotStartedStatus = 127;

// What a scanner whose report did not reach the host says of itself on
// standard error (with status 1, or kResourcesStatus for the machine's lack),
// each with the line that says it; the host matches the code's line.
enum class ScannerStatus { kTimeout, kSocketError, kOutOfMemory, kOutOfResources };
constexpr const char* scanner_status_line(ScannerStatus status) {
  switch (status) {
    case ScannerStatus::kOutOfResources:
      return kResourcesLine;
    case ScannerStatus::kTimeout:
      return kTimeoutLine;
    case ScannerStatus::kSocketError:
      return kSocketErrorLine;
    case ScannerStatus::kOutOfMemory:
      return kOutOfMemoryLine;
  }
  return "";
}

// The members of a report that the host reads.
inline constexpr char kReportRequestKey[] = "Request";  // integer: the request answered
inline constexpr char kReportTokenKey[] = "Token";      // string: the token it was given
inline constexpr char kReportErrorKey[] = "Error";      // present in the error form only
inline constexpr char kReportPluginsKey[] = "Plugins";  // array: one object per plug-in
// The members of a plug-in object that the host lists (strings).
inline constexpr char kPluginUriKey[] = "uri";
inline constexpr char kPluginNameKey[] = "name";
inline constexpr char kPluginClassKey[] = "class";  // the class label
// With the check of binaries: the plug-in's library and its UIs' (objects
// with "uri" for a UI, "loads" true or false, and "detail", the loader's words).
inline constexpr char kPluginBinaryKey[] = "binary";
inline constexpr char kPluginUiBinariesKey[] = "ui_binaries";
inline constexpr char kBinaryUriKey[] = "uri";
inline constexpr char kBinaryLoadsKey[] = "loads";
inline constexpr char kBinaryDetailKey[] = "detail";
inline constexpr char kBinaryProblemKey[] = "problem";  // a word, e.g. "missing-library"
// What a host should know although the library loads (an array of texts),
// and, for a missing library or version, the one thing to install
// ({"library": name, "version": text or null}, else null).
inline constexpr char kBinaryWarningsKey[] = "warnings";
inline constexpr char kBinaryMissingKey[] = "missing";
inline constexpr char kMissingLibraryKey[] = "library";
inline constexpr char kMissingVersionKey[] = "version";
// With a host profile: the host's verdict on the plug-in (an object with
// "host", "instantiates", "refusals", "ui" a UI's URI or null, and
// "ui_refusals").
inline constexpr char kPluginInHostKey[] = "in_host";
inline constexpr char kInHostHostKey[] = "host";
inline constexpr char kInHostRefusalsKey[] = "refusals";
inline constexpr char kInHostUiKey[] = "ui";
inline constexpr char kInHostUiRefusalsKey[] = "ui_refusals";

// A host that has verified the report of a scan served to it says so with
// this text message on the report's connection; the scan then ends at once
// rather than after its exit delay. A scanner started for one bundle ends so
// on any text message after its report, or on the host's normal close.
inline constexpr char kReportReceived[] = "report received";

// The scanner gives up this long after its start, with the timeout line.
inline constexpr std::chrono::seconds kScannerDeadline{60};
// Once its report is sent, the scanner exits after this delay, which gives
// its loop the time to pass the message on, unless the host answers first.
inline constexpr std::chrono::milliseconds kScannerExitDelay{500};
