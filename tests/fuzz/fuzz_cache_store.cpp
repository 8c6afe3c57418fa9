// Any bytes in the cache file, which damage, other programs and hand edits
// may have written. The reader must never crash, must give no entries with
// a problem, and every line it gives must read back or be refused as
// damaged; so must the remembered search for specification bundles.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scanhost/cache/cache_file.h"
#include "scanhost/lines/line_facts.h"

namespace {

// The context of the seeds' set.
const char kContext[] = R"({"scanner":"s"})";

// One file, rewritten for each input; the database's files beside it go.
const std::string& input_path() {
  static const std::string path = [] {
    char name[] = "/tmp/fuzz_cache_store.XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) std::abort();
    ::close(fd);
    return std::string(name);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The text of a line that an entry holds, and its facts.
  cache_line_read(text);
  line_facts_decode(text);

  const std::string& path = input_path();
  ::unlink((path + "-wal").c_str());
  ::unlink((path + "-shm").c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fd);
  CacheOpen open = cache_file_open(path);
  // The search for specification bundles that the seeds remember.
  if (open.db && open.problem.empty()) {
    bool damaged = false;
    const auto search = store_search_read(*open.db, std::string("/l\0", 3), damaged);
    if (search && damaged) std::abort();
  }
  CacheRead read = cache_set_read(std::move(open), kContext);
  if (!read.problem.empty() && !read.entries.empty()) std::abort();
  for (auto& [bundle, entry] : read.entries) {
    if (read.lines) {
      std::string line, facts;
      if (read.lines->line(bundle, entry, line, facts) == StoredLines::Read::kWhole) {
        entry.line = std::move(line);
        entry.facts = std::move(facts);
      }
    }
    cache_line_read(entry.line);
    line_facts_decode(entry.facts);
  }
  return 0;
}
