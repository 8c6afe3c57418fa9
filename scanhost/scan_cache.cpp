#include "scanhost/scan_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "scanhost/bundle_discovery.h"
#include "scanhost/fd_read.h"
#include "scanhost/fd_write.h"

namespace {

using Json = nlohmann::ordered_json;

const char kFormat[] = "scanhost cache";

// A cache nests a few levels above the reports, which nest four; anything
// far deeper is not ours and would only cost stack when printed.
constexpr int kMaxDepth = 32;

// How long a run waits for another run to finish writing.
constexpr auto kLockPatience = std::chrono::seconds(10);

struct TooDeep : std::runtime_error {
  TooDeep() : std::runtime_error("too deep") {}
};

std::string errno_text() {
  return std::strerror(errno);
}

// Reads the whole file, at most `limit` bytes. Empty `problem` on success.
std::string file_read_bounded(int fd, std::size_t limit, std::string& problem) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    problem = "cannot read it: " + errno_text();
    return {};
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    problem = "larger than " + std::to_string(limit >> 20) + " MiB";
    return {};
  }
  // A file that shrank meanwhile gives what is there, for the parse to judge.
  std::string text;
  if (!fd_read_all(fd, static_cast<std::size_t>(st.st_size), text)) {
    problem = "cannot read it: " + errno_text();
    return {};
  }
  return text;
}

bool is_valid_utf8(const std::string& text) {
  try {
    (void)Json(text).dump();
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

// Takes the entries out of a parsed file. Empty `problem` on success.
CacheEntries entries_take(Json& doc, const Json& context, std::string& problem) {
  CacheEntries entries;
  // Compared, not read as text: a "format" of another type is not ours either.
  const auto format = doc.find("format");
  if (!doc.is_object() || format == doc.end() || *format != kFormat) {
    problem = "not a scanhost cache";
    return entries;
  }
  const auto version = doc.find("version");
  if (version == doc.end() || !version->is_number_integer() || *version != kCacheVersion) {
    problem = "format version " +
              (version == doc.end() ? std::string("missing") : version->dump()) + ", not " +
              std::to_string(kCacheVersion);
    return entries;
  }
  const auto bundles = doc.find("bundles");
  const auto stored_context = doc.find("context");
  if (bundles == doc.end() || !bundles->is_array() || stored_context == doc.end()) {
    problem = "not a scanhost cache";
    return entries;
  }
  // Made for another scanner or other specification bundles: all stale.
  if (*stored_context != context) return entries;
  for (Json& item : *bundles) {
    const bool whole = item.is_object() && item.contains("bundle") && item["bundle"].is_string() &&
                       item.contains("fingerprint") && item["fingerprint"].is_object() &&
                       item.contains("kill_after") && item["kill_after"].is_number() &&
                       item.contains("memory_limit") && item["memory_limit"].is_number_unsigned() &&
                       item.contains("line") && item["line"].is_object() &&
                       item["line"].contains("bundle") &&
                       item["line"]["bundle"] == item["bundle"] &&
                       item["line"].contains("ending") && item["line"]["ending"].is_string();
    if (!whole) {
      problem = "a damaged entry";
      return {};
    }
    CacheEntry entry;
    entry.fingerprint = std::move(item["fingerprint"]);
    entry.kill_after = item["kill_after"].get<double>();
    entry.memory_limit = item["memory_limit"].get<std::uint64_t>();
    entry.line = std::move(item["line"]);
    entries[item["bundle"].get<std::string>()] = std::move(entry);
  }
  return entries;
}

CacheRead read_fd(int fd, const Json& context) {
  CacheRead read;
  const std::string text = file_read_bounded(fd, kMaxCacheBytes, read.problem);
  if (!read.problem.empty()) return read;
  Json doc;
  try {
    doc = Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
      if (depth > kMaxDepth) throw TooDeep();
      return true;
    });
  } catch (const std::exception&) {
    read.problem = "not JSON";
    return read;
  }
  read.entries = entries_take(doc, context, read.problem);
  return read;
}

// Makes the folders above `path` that are missing, private to the user.
bool parents_make(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Waits a bounded time for the exclusive lock of `fd`.
bool lock_take(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Writes `text` to a temporary file beside `path` and renames it over `path`.
std::string file_replace(const std::string& path, const std::string& text) {
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return "cannot write it: " + errno_text();
  const bool written = fd_write_all(fd, text) && ::fsync(fd) == 0;
  const std::string problem = written ? "" : "cannot write it: " + errno_text();
  ::close(fd);
  if (!problem.empty()) {
    ::unlink(temp.c_str());
    return problem;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string failed = "cannot write it: " + errno_text();
    ::unlink(temp.c_str());
    return failed;
  }
  return {};
}

std::string document_text(const Json& context, const CacheEntries& entries) {
  Json doc = {{"format", kFormat}, {"version", kCacheVersion}, {"context", context}};
  Json& bundles = doc["bundles"] = Json::array();
  for (const auto& [bundle, entry] : entries) {
    bundles.push_back({{"bundle", bundle},
                       {"fingerprint", entry.fingerprint},
                       {"kill_after", entry.kill_after},
                       {"memory_limit", entry.memory_limit},
                       {"line", entry.line}});
  }
  // Lines were printed with the same replacement, so they read back as printed.
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string cache_default_path(const char* xdg_cache_home, const char* home) {
  if (xdg_cache_home && xdg_cache_home[0] == '/') {
    return std::string(xdg_cache_home) + "/scanhost/cache.json";
  }
  if (home && *home) return std::string(home) + "/.cache/scanhost/cache.json";
  return {};
}

CacheRead cache_read(const std::string& path, const Json& context) {
  CacheRead read;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) read.problem = "cannot read it: " + errno_text();
    return read;
  }
  read = read_fd(fd, context);
  ::close(fd);
  return read;
}

bool cache_keeps_ending(Ending ending) {
  switch (ending) {
    case Ending::report:
    case Ending::error_report:
    case Ending::crash:
    case Ending::killed:
    case Ending::timeout:
    case Ending::no_report:
    case Ending::out_of_memory:
      return true;
    case Ending::spawn_failed:
    case Ending::not_found:
    case Ending::socket_error:
    case Ending::interrupted:
      return false;
  }
  return false;
}

std::string cache_update(const std::string& path, const Json& context,
                         const std::map<std::string, std::optional<CacheEntry>>& changes) {
  if (!parents_make(path)) return "cannot make its folder: " + errno_text();
  const std::string lock_path = path + ".lock";
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return "cannot open " + lock_path + ": " + errno_text();
  if (!lock_take(lock)) {
    ::close(lock);
    return "another run holds " + lock_path;
  }
  // What other runs wrote meanwhile is kept; a damaged file is replaced.
  CacheEntries entries = cache_read(path, context).entries;
  for (const auto& [bundle, change] : changes) {
    if (change && is_valid_utf8(bundle)) {
      entries[bundle] = *change;
    } else {
      entries.erase(bundle);
    }
  }
  for (auto it = entries.begin(); it != entries.end();) {
    it = bundle_has_manifest(it->first) ? std::next(it) : entries.erase(it);
  }
  const std::string text = document_text(context, entries);
  const std::string problem =
      text.size() > kMaxCacheBytes
          ? "it would be larger than " + std::to_string(kMaxCacheBytes >> 20) + " MiB; not written"
          : file_replace(path, text);
  ::close(lock);  // releases the lock
  return problem;
}
