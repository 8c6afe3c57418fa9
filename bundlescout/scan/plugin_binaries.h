#pragma once
// The check of plug-in and UI binaries in a scan: one verdict per file, one failure per plug-in.

#include <lilv/lilv.h>

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "bundlescout/scan/plugin_description.h"
#include "elf/binary_check.h"
#include "elf/library_resolver.h"

// The checks of one scan. A file's verdict is found once, however many
// plug-ins and UIs name it; a check that fails for any reason (a file no
// bound foresaw, memory) is that binary's "unreadable" verdict alone.
class BinaryVerdicts {
 public:
  using Check = std::function<BinaryCheck(const std::string& path, const std::string& entry_point)>;
  // The checks of `resolver` (binary_check), or of `check` (tests).
  explicit BinaryVerdicts(LibraryResolver& resolver);
  explicit BinaryVerdicts(Check check) : check_(std::move(check)) {}
  BinaryCheck check(const std::string& path, const std::string& entry_point);

 private:
  Check check_;
  std::map<std::pair<std::string, std::string>, BinaryCheck> known_;
};

// Whether a host could load the plug-in's library (lv2:binary, entry point
// lv2_descriptor) and each of its UIs' (entry point lv2ui_descriptor), judged
// from the files' bytes by `verdicts`: nothing is loaded, mapped or run.
void plugin_binaries_check(const LilvPlugin* plugin, BinaryVerdicts& verdicts,
                           PluginDescription& description);
