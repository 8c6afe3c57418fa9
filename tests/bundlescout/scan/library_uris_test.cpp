// Whether a library's bytes can name a plug-in's URI, read without loading
// it: whole, or as a base past the scheme and the host that its code
// completes.
#include "bundlescout/scan/library_uris.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace {

using namespace std::string_literals;

TEST(LibraryUris, NamesAUriWholeOrByABasePastItsHost) {
  const struct {
    const char* name;
    std::string bytes;
    const char* uri;
    bool names;
  } cases[] = {
      {"whole", "\0http://a.example/p/x\0"s, "http://a.example/p/x", true},
      {"between angle brackets", "<http://a.example/p/x>", "http://a.example/p/x", true},
      {"a base past the host", "\0http://a.example/p/\0"s, "http://a.example/p/x", true},
      {"the host alone", "\0http://a.example/\0"s, "http://a.example/p/x", false},
      {"another plug-in of the base", "\0http://a.example/p#mono\0"s, "http://a.example/p#r3mono",
       false},
      {"a longer URI", "\0http://a.example/p/xy\0"s, "http://a.example/p/x", false},
      {"another scheme", "\0https://a.example/p/x\0"s, "http://a.example/p/x", false},
      {"no scheme", "\0://a.example/p/x\0"s, "http://a.example/p/x", false},
      {"a URN whole", "\0urn:dragonfly:room\0"s, "urn:dragonfly:room", true},
      {"a URN's name alone", "\0urn:dragonfly:\0"s, "urn:dragonfly:room", false},
      {"a URN inside a word", "\0xurn:dragonfly:room\0"s, "urn:dragonfly:room", false},
      {"nothing", "\0\0"s, "http://a.example/p/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LibraryUris::of_bytes(c.bytes, LibraryUris::mark_of(c.uri)).names(c.uri), c.names);
  }
}

// What a host may pass is any URI its bytes hold whole, also the tail of a
// word, which is what a linker leaves of a string merged into a longer one.
TEST(LibraryUris, HoldsAUriAloneWithinARunOrAsTheTailOfAWord) {
  const struct {
    const char* name;
    std::string bytes;
    const char* uri;
    bool holds;
  } cases[] = {
      {"whole", "\0http://a.example/f\0"s, "http://a.example/f", true},
      {"within a longer run", "\0http://a.example/f#x\0"s, "http://a.example/f", true},
      {"a URN whole", "\0urn:velmor:f\0"s, "urn:velmor:f", true},
      {"a URN as the tail of a word", "\0xurn:velmor:f\0"s, "urn:velmor:f", true},
      {"a URN cut short", "\0xurn:velmor:\0"s, "urn:velmor:f", false},
      {"another URN", "\0urn:velmor:g\0"s, "urn:velmor:f", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LibraryUris::of_bytes(c.bytes, LibraryUris::mark_of(c.uri)).holds(c.uri), c.holds);
  }
}

// A file is read in chunks: a URI cut by a chunk's end at any of its bytes
// is found whole.
TEST(LibraryUris, AUriCutByTheEndOfAChunkIsFoundWhole) {
  TempDir dir;
  const std::string uri = "http://a.example/p/x";
  for (std::size_t cut = 0; cut <= uri.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::string path = dir.file("lib" + std::to_string(cut) + ".so");
    file_write(path, std::string(LibraryUris::kChunkBytes - cut, '\0') + uri + '\0' +
                         std::string(100, '\0'));
    const auto uris = LibraryUris::read(path, LibraryUris::mark_of(uri));
    ASSERT_TRUE(uris);
    EXPECT_TRUE(uris->names(uri));
    // A piece of it kept as a text of its own would be a base of this one.
    EXPECT_FALSE(uris->names("http://a.example/p/z"));
  }
}

TEST(LibraryUris, AFileThatCannotBeReadHasNoAnswer) {
  TempDir dir;
  EXPECT_FALSE(LibraryUris::read(dir.file("absent.so"), "://"));
  EXPECT_FALSE(LibraryUris::read(dir.path().string(), "://"));
}

// A file of more distinct URIs than the texts may hold gets no answer (and
// so no warning) rather than exhausting the scan's memory; one just below
// the bound is read.
TEST(LibraryUris, AFileOfMoreTextsThanTheBoundHasNoAnswer) {
  TempDir dir;
  const std::string tail(4000, 'x');
  const auto file_of = [&](std::size_t count) {
    std::string image;
    for (std::size_t i = 0; i < count; ++i)
      image += "http://a.example/" + std::to_string(i) + tail + '\0';
    return image;
  };
  const std::size_t fits = LibraryUris::kMaxTextBytes / 4100 - 10;
  file_write(dir.file("fits.so"), file_of(fits));
  file_write(dir.file("flood.so"), file_of(fits + 100));
  const auto read = LibraryUris::read(dir.file("fits.so"), "://");
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->names("http://a.example/0" + tail));
  EXPECT_FALSE(LibraryUris::read(dir.file("flood.so"), "://"));
}

}  // namespace
