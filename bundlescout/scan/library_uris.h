#pragma once
// The URIs a plug-in library's bytes hold, read bounded and never loaded.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

// A host finds a plug-in in its library only when the library's descriptors
// return the plug-in's URI, so the library holds that URI whole, or a prefix
// of it that its code completes (a collection that builds its URIs from one
// base). These are the URI-like texts of one file, each a run of URI
// characters around a mark: "://" for URIs with an authority ("http://..."),
// else the scheme and its colon ("urn:").
class LibraryUris {
 public:
  // Files larger than this are not read: no answer rather than a slow one.
  static constexpr std::uint64_t kMaxFileBytes = 256ull << 20;
  // A longer run of URI characters is no URI a descriptor returns.
  static constexpr std::size_t kMaxUriBytes = 4096;
  // Files are read in chunks of this size.
  static constexpr std::size_t kChunkBytes = 1u << 20;
  // The texts of one file held at most: a file of more is given no answer,
  // so that its texts cannot exhaust the scan's memory.
  static constexpr std::size_t kMaxTextBytes = 16u << 20;

  // The mark that finds texts like `plugin_uri`.
  static std::string mark_of(std::string_view plugin_uri);
  // The texts around `mark` of the file at `path`; none when it cannot be
  // read whole.
  static std::optional<LibraryUris> read(const std::string& path, const std::string& mark);
  // The texts around `mark` of bytes already in memory.
  static LibraryUris of_bytes(std::string_view bytes, const std::string& mark);

  // Whether the library can name `plugin_uri`: it holds it whole, or holds a
  // prefix of it that reaches past the scheme and the host.
  bool names(std::string_view plugin_uri) const;
  // Whether the bytes hold `uri` whole: alone, within a longer run, or as
  // the tail of a word ("xurn:...", which names no URN but holds one).
  bool holds(std::string_view uri) const;

 private:
  // Collects the URI-like texts of `bytes`; returns where the last text that
  // might go on past the end of `bytes` begins (bytes.size() when none does).
  std::size_t collect(std::string_view bytes, bool at_end);
  explicit LibraryUris(std::string mark) : mark_(std::move(mark)) {}
  std::string mark_;
  std::set<std::string, std::less<>> texts_;
  // Scheme-marked texts glued behind letters, from their mark on.
  std::set<std::string, std::less<>> glued_texts_;
  std::size_t text_bytes_ = 0;
  bool full_ = false;  // more texts than kMaxTextBytes: no answer
};

// One reading per library file for the scan: a bundle's plug-ins mostly
// share one library.
class LibraryUriCache {
 public:
  // The texts of `path` that may name `plugin_uri`, read on first use;
  // null when the file cannot be read.
  const LibraryUris* at(const std::string& path, std::string_view plugin_uri);

 private:
  std::map<std::pair<std::string, std::string>, std::optional<LibraryUris>> read_;
};
