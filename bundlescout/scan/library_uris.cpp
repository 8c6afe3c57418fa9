#include "bundlescout/scan/library_uris.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/unique_fd.h"

namespace {

constexpr std::string_view kSchemeMark = "://";

bool scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '+' || c == '-' || c == '.';
}

// RFC 3986's characters: printable ASCII but space and " < > \ ^ ` { | }.
bool uri_char(char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::strchr("\"<>\\^`{|}", c) == nullptr;
}

// Where the scheme and host end: the first "/", "?" or "#" after
// "scheme://"; without an authority, the colon after the name that follows
// the scheme ("urn:name:"); else the end.
std::size_t authority_end(std::string_view uri) {
  const std::size_t mark = uri.find(kSchemeMark);
  const std::size_t end = mark != std::string_view::npos
                              ? uri.find_first_of("/?#", mark + kSchemeMark.size())
                              : uri.find(':', uri.find(':') + 1);
  return end == std::string_view::npos ? uri.size() : end;
}

}  // namespace

std::string LibraryUris::mark_of(std::string_view plugin_uri) {
  const std::size_t colon = plugin_uri.find(':');
  if (colon == std::string_view::npos || plugin_uri.substr(colon, 3) == kSchemeMark)
    return std::string(kSchemeMark);
  return std::string(plugin_uri.substr(0, colon + 1));
}

std::size_t LibraryUris::collect(std::string_view bytes, bool at_end) {
  // Before "://" the scheme is found by looking back; a scheme mark such as
  // "urn:" is itself where its texts begin.
  const bool authority = mark_ == kSchemeMark;
  for (std::size_t mark = bytes.find(mark_); mark != std::string_view::npos;
       mark = bytes.find(mark_, mark + 1)) {
    std::size_t begin = mark;
    while (begin > 0 && mark - begin < kMaxUriBytes && scheme_char(bytes[begin - 1])) --begin;
    if (authority && begin == mark) continue;  // no scheme
    // "xurn:..." is no URN, yet a program may point past its start: a linker
    // that merges a string into the tail of a longer one leaves just that.
    const bool glued = !authority && begin != mark;
    if (glued) begin = mark;
    std::size_t end = mark + mark_.size();
    while (end < bytes.size() && end - begin <= kMaxUriBytes && uri_char(bytes[end])) ++end;
    if (end == bytes.size() && !at_end) return begin;  // it may go on in the next chunk
    auto& texts = glued ? glued_texts_ : texts_;
    if (end - begin <= kMaxUriBytes && texts.emplace(bytes.substr(begin, end - begin)).second) {
      text_bytes_ += end - begin;
      if (text_bytes_ > kMaxTextBytes) {
        full_ = true;
        return bytes.size();
      }
    }
    mark = end - 1;
  }
  return bytes.size();
}

LibraryUris LibraryUris::of_bytes(std::string_view bytes, const std::string& mark) {
  LibraryUris uris(mark);
  uris.collect(bytes, true);
  return uris;
}

std::optional<LibraryUris> LibraryUris::read(const std::string& path, const std::string& mark) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  std::optional<LibraryUris> result;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) <= kMaxFileBytes) {
    LibraryUris uris(mark);
    std::vector<char> buffer;
    std::size_t kept = 0;  // bytes carried over from the last chunk
    std::uint64_t total = 0;
    bool ok = true;
    for (;;) {
      buffer.resize(kept + kChunkBytes);
      const ssize_t got = ::read(fd.get(), buffer.data() + kept, kChunkBytes);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        ok = false;
        break;
      }
      total += static_cast<std::uint64_t>(got);
      if (total > kMaxFileBytes) {  // a file that grows while it is read
        ok = false;
        break;
      }
      const std::size_t filled = kept + static_cast<std::size_t>(got);
      const bool at_end = got == 0;
      const std::size_t pending = uris.collect(std::string_view(buffer.data(), filled), at_end);
      if (at_end || uris.full_) break;
      // Carry the text that may go on, or else the run of URI characters
      // at the end, where a scheme and its "://" may be cut in two.
      std::size_t from = pending;
      if (from == filled)
        while (from > 0 && filled - from <= kMaxUriBytes && uri_char(buffer[from - 1])) --from;
      if (filled - from > kMaxUriBytes + kSchemeMark.size()) from = filled;
      kept = filled - from;
      std::memmove(buffer.data(), buffer.data() + from, kept);
    }
    if (ok && !uris.full_) result = std::move(uris);
  }
  return result;
}

bool LibraryUris::names(std::string_view plugin_uri) const {
  if (texts_.count(plugin_uri) != 0) return true;
  for (std::size_t length = authority_end(plugin_uri) + 2; length < plugin_uri.size(); ++length)
    if (texts_.count(plugin_uri.substr(0, length)) != 0) return true;
  return false;
}

const LibraryUris* LibraryUriCache::at(const std::string& path, std::string_view plugin_uri) {
  auto key = std::make_pair(path, LibraryUris::mark_of(plugin_uri));
  auto found = read_.find(key);
  if (found == read_.end())
    found = read_.emplace(key, LibraryUris::read(key.first, key.second)).first;
  return found->second ? &*found->second : nullptr;
}

bool LibraryUris::holds(std::string_view uri) const {
  for (const auto* texts : {&texts_, &glued_texts_}) {
    if (texts->count(uri) != 0) return true;
    for (const std::string& text : *texts)
      if (text.find(uri) != std::string::npos) return true;
  }
  return false;
}
