/*
 * Makes a private folder on construction and deletes the whole tree on destruction, beside helpers
 * that handle whole files in binary mode. TempDir::write throws when a write fails. The free
 * helpers report nothing, so file_read gives an empty string for a file it cannot open.
 */
#include "tests/support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace {

std::string temp_folder_make() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmor-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so the string afterwards holds the real folder name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

TempDir::TempDir() : path_(temp_folder_make()) {}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& relative, const std::string& content,
                           std::filesystem::perms mode) const {
  const std::filesystem::path file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + file.string());
  }
  // Set once the stream is closed, so a mode without write permission cannot hinder the writing.
  std::filesystem::permissions(file, mode);
  return file.string();
}

void file_write(const std::string& path, const std::string& content, bool executable) {
  std::ofstream(path, std::ios::binary) << content;
  if (executable) chmod(path.c_str(), 0755);
}

std::string file_read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool file_exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}
