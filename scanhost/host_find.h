#pragma once
// The host of --host NAME|EXE: the program whose process the check judges
// loading in, and the shipped profile that recognises it. A NAME finds the
// installed program as its launcher would; a launcher given as EXE stands
// for the program it starts; the launcher itself is never run, nor read for
// what to judge: its profile says.

#include <optional>
#include <string>
#include <vector>

struct HostChoice {
  std::string program;                    // absolute path of the program judged in
  std::string profile;                    // path of the profile that recognises it; empty: none
  std::string title;                      // the profile's "name version"; empty: none
  std::vector<std::string> library_path;  // folders its launcher puts first on LD_LIBRARY_PATH
};

// The host `given` names, by the profiles in `profiles_dir` (files ending in
// ".json"; those that do not read as profiles recognise nothing). A word
// without "/" that no profile names, and a path no profile recognises, is a
// program of no profile. None, with `error` (words that follow "scanhost:
// host GIVEN: "), when a profile names the host but its program is not
// installed.
std::optional<HostChoice> host_find(const std::string& given, const std::string& profiles_dir,
                                    std::string& error);

// The LD_LIBRARY_PATH the host's process has: the launcher's folders before
// `inherited`, as the launcher sets it; `inherited` alone without folders.
std::optional<std::string> host_library_path(const std::vector<std::string>& folders,
                                             const std::optional<std::string>& inherited);

// The shipped profiles beside the program at `self`: ../share/velmor-tools/hosts.
std::string host_profiles_dir(const std::string& self);
