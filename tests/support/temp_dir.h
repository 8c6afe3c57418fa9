#pragma once
// A private temporary folder for one test.

#include <filesystem>
#include <string>

// A fresh private folder (mkdtemp) under the system's temporary folder for
// one test, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The full path of `name` inside the folder.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  // Writes `content` to `relative` (parent folders made) and returns its full path.
  std::string write(const std::string& relative, const std::string& content,
                    std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                  std::filesystem::perms::owner_write) const;

 private:
  std::filesystem::path path_;
};

// Plain file helpers; `executable` gives the file mode 0755.
void file_write(const std::string& path, const std::string& content, bool executable = false);
std::string file_read(const std::string& path);
bool file_exists(const std::string& path);
