#include "scanhost/lines/package_guess.h"

#include <dirent.h>
#include <fcntl.h>
#include <lz4frame.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "common/unique_fd.h"

namespace {

// A Contents file of a whole archive is large; a Packages file far less.
constexpr std::size_t kContentsMost = std::size_t{4} << 30;
constexpr std::size_t kPackagesMost = std::size_t{512} << 20;
constexpr std::size_t kFilesMost = 200;

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The folder's files whose names hold `part` and end in `end`, `end` +
// ".lz4" or `end` + ".gz", in name order.
std::vector<std::string> files_named(const std::string& folder, const std::string& part,
                                     const std::string& end) {
  std::vector<std::string> paths;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return paths;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.find(part) == std::string::npos) continue;
    if (ends_with(name, end) || ends_with(name, end + ".lz4") || ends_with(name, end + ".gz"))
      paths.push_back(folder + "/" + name);
  }
  std::sort(paths.begin(), paths.end());
  if (paths.size() > kFilesMost) paths.resize(kFilesMost);
  return paths;
}

// Hands whole lines of `data` to `line`, keeping an unfinished one in `rest`.
bool lines_feed(std::string& rest, const char* data, std::size_t size,
                const std::function<bool(const std::string&)>& line) {
  rest.append(data, size);
  std::size_t from = 0;
  for (std::size_t end; (end = rest.find('\n', from)) != std::string::npos; from = end + 1) {
    if (!line(rest.substr(from, end - from))) return false;
  }
  rest.erase(0, from);
  return true;
}

// The package of a Contents line naming a file "…/SONAME" in a library
// folder: "usr/lib/x86_64-linux-gnu/libbs2b.so.0   libs/libbs2b0".
std::string contents_package(const std::string& line, const std::string& soname) {
  const std::size_t gap = line.find_first_of(" \t");
  if (gap == std::string::npos) return {};
  const std::string path = line.substr(0, gap);
  if (!ends_with(path, "/" + soname)) return {};
  if (path.rfind("usr/lib/", 0) != 0 && path.rfind("lib/", 0) != 0) return {};
  std::string owners = line.substr(line.find_first_not_of(" \t", gap));
  owners = owners.substr(0, owners.find(','));  // the first of several
  const std::size_t slash = owners.rfind('/');
  return slash == std::string::npos ? owners : owners.substr(slash + 1);
}

// The lines of a gzip file; `fd` stays open.
bool gz_lines_visit(int fd, std::size_t most,
                    const std::function<bool(const std::string& line)>& line) {
  UniqueFd copy(::dup(fd));
  if (!copy) return false;
  gzFile file = ::gzdopen(copy.get(), "rb");
  if (!file) return false;
  copy.release();  // the gzip stream's now
  const std::unique_ptr<gzFile_s, int (*)(gzFile)> closer(file, ::gzclose);
  std::vector<char> out(1 << 18);
  std::string rest;
  std::size_t total = 0;
  for (;;) {
    const int n = ::gzread(file, out.data(), static_cast<unsigned>(out.size()));
    if (n < 0) return false;
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    if (total > most || !lines_feed(rest, out.data(), static_cast<std::size_t>(n), line))
      return true;
  }
  if (!rest.empty()) line(rest);
  return true;
}

}  // namespace

std::string library_package_name(const std::string& soname) {
  const std::size_t so = soname.find(".so.");
  if (so == std::string::npos || so == 0 || so + 4 >= soname.size()) return {};
  std::string name = soname.substr(0, so), version = soname.substr(so + 4);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (std::isdigit(static_cast<unsigned char>(name.back()))) name += '-';
  return name + version;
}

bool lines_visit(const std::string& path, std::size_t most,
                 const std::function<bool(const std::string& line)>& line) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return false;
  const int fd = file.get();
  if (ends_with(path, ".gz")) return gz_lines_visit(fd, most, line);
  const bool lz4 = ends_with(path, ".lz4");
  LZ4F_dctx* context = nullptr;
  if (lz4 && LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) return false;
  const std::unique_ptr<LZ4F_dctx, LZ4F_errorCode_t (*)(LZ4F_dctx*)> context_owner(
      context, LZ4F_freeDecompressionContext);
  std::vector<char> in(1 << 16), out(1 << 18);
  std::string rest;
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, in.data(), in.size());
    if (n < 0) return false;
    if (n == 0) break;
    if (!lz4) {
      total += static_cast<std::size_t>(n);
      if (total > most || !lines_feed(rest, in.data(), static_cast<std::size_t>(n), line))
        return true;
      continue;
    }
    std::size_t used = 0;
    while (used < static_cast<std::size_t>(n)) {
      std::size_t in_size = static_cast<std::size_t>(n) - used, out_size = out.size();
      const std::size_t hint =
          LZ4F_decompress(context, out.data(), &out_size, in.data() + used, &in_size, nullptr);
      if (LZ4F_isError(hint)) return false;
      used += in_size;
      total += out_size;
      if (total > most || !lines_feed(rest, out.data(), out_size, line)) return true;
    }
  }
  if (!rest.empty()) line(rest);
  return true;
}

PackageGuess package_guess(const std::string& lists_folder, const std::string& soname) {
  PackageGuess guess;
  for (const std::string& path : files_named(lists_folder, "Contents-", "")) {
    lines_visit(path, kContentsMost, [&](const std::string& line) {
      guess.package = contents_package(line, soname);
      return guess.package.empty();
    });
    if (!guess.package.empty()) return guess;
  }
  const std::string name = library_package_name(soname);
  if (name.empty()) return guess;
  const std::string wanted = "Package: " + name;
  for (const std::string& path : files_named(lists_folder, "", "_Packages")) {
    bool found = false;
    lines_visit(path, kPackagesMost, [&](const std::string& line) {
      found = line == wanted;
      return !found;
    });
    if (found) return {name, true};
  }
  return guess;
}
