#pragma once
// Whether a host would instantiate a plug-in and which of its UIs it would
// show, judged from the plug-in's data and the host's profile (or, for a host
// no profile describes, from the host's bytes): what the host checks before
// it calls the plug-in's code, each refusal in its own words.

#include <lilv/lilv.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bundlescout/scan/library_uris.h"
#include "bundlescout/scan/plugin_description.h"
#include "elf/binary_check.h"
#include "hosts/host_profile.h"

// suil's wrappers: which UI types it embeds in which widget, and whether the
// module that does it would load in the host (judged by the check of
// binaries, never loaded).
class SuilWrappers {
 public:
  // `module_dir`: where suil looks for its modules.
  explicit SuilWrappers(std::string module_dir);

  // The module that shows a `ui_type` UI in a `widget`; empty when suil
  // wraps no such pair.
  static std::string module_name(const std::string& widget, const std::string& ui_type);
  // Why the wrapper for the pair would not open in the host; none when it
  // would, or when no checker can tell.
  std::optional<std::string> refusal(const std::string& module, BinaryChecker* checker);

 private:
  std::string module_dir_;
  std::map<std::string, std::optional<std::string>> judged_;
};

// suil's module folder: SUIL_MODULE_DIR, as suil reads it, else Debian's.
std::string suil_module_dir();

// The verdict of `profile`'s host on `plugin`. `description` brings the UIs'
// library verdicts when the check of binaries ran; `checker` judges suil's
// wrappers then (null: not judged).
HostVerdict host_verdict_judge(LilvWorld* world, const LilvPlugin* plugin,
                               const HostProfile& profile, const PluginDescription& description,
                               SuilWrappers& wrappers, BinaryChecker* checker);

// The verdict for a host program that no profile describes: only what its
// bytes prove. A feature URI that neither the program nor any library it
// loads holds is one it cannot pass. A URI found proves nothing, since hosts
// name features also to refuse them; nor do the bytes say anything of ports
// or UIs. `files` is the program's load, the program first; a file that
// cannot be read may hold any URI.
HostVerdict host_bytes_verdict(const LilvPlugin* plugin, const std::vector<std::string>& files,
                               LibraryUriCache& uris);
