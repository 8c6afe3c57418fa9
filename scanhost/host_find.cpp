#include "scanhost/host_find.h"

#include <fnmatch.h>
#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "common/paths.h"
#include "hosts/host_profile.h"

namespace {

struct Known {
  std::string path;
  HostProfile profile;
};

// The profiles of the folder, in the order of their file names.
std::vector<Known> profiles_read(const std::string& dir) {
  std::vector<std::string> paths;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".json") paths.push_back(it->path().string());
  std::sort(paths.begin(), paths.end());
  std::vector<Known> known;
  for (const std::string& path : paths) {
    std::string error;
    if (auto profile = host_profile_read(path, error)) known.push_back({path, std::move(*profile)});
  }
  return known;
}

// The path with its links and "." and ".." resolved; empty when it is not there.
std::string path_real(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first installed regular file that one of the patterns matches, the
// patterns in the profile's order and each one's matches in name order.
std::string program_installed(const HostProfile& profile) {
  for (const std::string& pattern : profile.program_paths) {
    glob_t found{};
    if (::glob(pattern.c_str(), GLOB_NOESCAPE, nullptr, &found) == 0) {
      for (std::size_t i = 0; i < found.gl_pathc; ++i) {
        const std::string path = found.gl_pathv[i];
        if (regular_file(path)) {
          ::globfree(&found);
          return path;
        }
      }
    }
    ::globfree(&found);
  }
  return "";
}

std::string patterns_text(const std::vector<std::string>& patterns) {
  std::string text;
  for (const std::string& p : patterns) text += (text.empty() ? "" : ", ") + p;
  return text.empty() ? "no path" : text;
}

HostChoice choice_of(const Known& known, std::string program) {
  return {std::move(program), known.path, known.profile.title(),
          known.profile.program_library_path};
}

}  // namespace

std::optional<HostChoice> host_find(const std::string& given, const std::string& profiles_dir,
                                    std::string& error) {
  error.clear();
  const std::vector<Known> known = profiles_read(profiles_dir);
  if (given.find('/') == std::string::npos) {
    for (const Known& k : known) {
      const auto& names = k.profile.program_names;
      if (std::find(names.begin(), names.end(), given) == names.end()) continue;
      const std::string program = program_installed(k.profile);
      if (!program.empty()) return choice_of(k, program);
      error = "not installed here (" + k.profile.title() + "'s profile looks for " +
              patterns_text(k.profile.program_paths) + ")";
      return std::nullopt;
    }
  }
  const std::string path = path_absolute(given);
  const std::string real = path_real(path);
  if (!real.empty()) {
    for (const Known& k : known) {
      for (const std::string& launcher : k.profile.program_launchers) {
        if (path_real(launcher) != real) continue;
        const std::string program = program_installed(k.profile);
        if (!program.empty()) return choice_of(k, program);
        error = "the launcher of " + k.profile.title() + ", whose program (" +
                patterns_text(k.profile.program_paths) + ") is not installed";
        return std::nullopt;
      }
      for (const std::string& pattern : k.profile.program_paths)
        if (::fnmatch(pattern.c_str(), real.c_str(), FNM_NOESCAPE) == 0 ||
            ::fnmatch(pattern.c_str(), path.c_str(), FNM_NOESCAPE) == 0)
          return choice_of(k, path);
    }
  }
  return HostChoice{path, "", "", {}};
}

std::optional<std::string> host_library_path(const std::vector<std::string>& folders,
                                             const std::optional<std::string>& inherited) {
  if (folders.empty()) return inherited;
  std::string path;
  for (const std::string& folder : folders) path += (path.empty() ? "" : ":") + folder;
  if (inherited && !inherited->empty()) path += ":" + *inherited;
  return path;
}

std::string host_profiles_dir(const std::string& self) {
  const std::filesystem::path bin = std::filesystem::path(self).parent_path();
  return (bin.parent_path() / "share" / "velmor-tools" / "hosts").string();
}
