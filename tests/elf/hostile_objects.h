#pragma once
// Libraries and caches no compiler or ldconfig makes, built at test time, each costing a naive
// reader memory or time.

#include <cstdint>
#include <functional>
#include <string>

// A shared object whose `count` DT_NEEDED entries all name one text of
// `length` bytes.
std::string needed_flood_image(std::size_t count, std::size_t length);

// A shared object whose DT_VERNEED chain holds `records` records, each naming
// (as its file and its version) one text of `length` bytes.
std::string verneed_chain_image(std::size_t records, std::size_t length);

// A shared object needing `need` through a DT_RPATH (or, with `runpath`, a
// DT_RUNPATH) of `folders` folders of `length` bytes each, then `last`.
std::string search_list_image(std::size_t folders, std::size_t length, const std::string& last,
                              const std::string& need, bool runpath = false);

// Writes at `path` a sparse file of `size` bytes that starts with a shared
// object needing libc.so.6, whose PT_DYNAMIC claims `claimed` bytes.
void sparse_dynamic_write(const std::string& path, std::uint64_t size, std::uint64_t claimed);

// Writes at `path` a loader cache claiming `entries` entries, all of them
// there, but as a sparse file.
void sparse_cache_write(const std::string& path, std::uint64_t entries);

// A shared object exporting lv2_descriptor that refers to `count` symbols
// (weak ones with `weak`), whose names are suffixes of one text of `length`
// bytes, the longest first.
std::string suffix_references_image(std::size_t count, std::size_t length, bool weak);

// Writes at `path` a copy of the compiled library at `from` whose GNU hash
// table claims a bloom of `words` words, made a sparse file large enough to
// hold them.
void bloom_flood_write(const std::string& from, const std::string& path, std::uint32_t words);

// Runs `body` in a child process allowed `headroom` bytes of address space
// beyond what it has when it starts (no limit under AddressSanitizer, which
// reserves terabytes), and returns what `body` returned, or "exception: WHAT"
// when it threw, or "died" when the child ended any other way.
std::string with_memory_headroom(std::uint64_t headroom, const std::function<std::string()>& body);
