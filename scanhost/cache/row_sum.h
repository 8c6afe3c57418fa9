#pragma once
// The checksum that every row of the cache is stored with and checked
// against before it is used: a row whose bytes a stray write or a failing
// disk changed passes SQLite's own checks, and would be printed as stored.
// It finds damage, not forgery: whoever may write the file could write a
// matching sum as well.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// XXH64 of the bytes, from `seed`: 64 bits, fast (8 bytes a step in four
// independent lanes), and any one changed byte changes it.
std::uint64_t bytes_sum(std::string_view bytes, std::uint64_t seed);

// The sum of a row's columns, in their order: each column's bytes (and so
// its length) sum from the sum of those before.
std::uint64_t row_sum(std::initializer_list<std::string_view> columns);

// A number as a column's bytes: its eight bytes, least significant first.
std::string number_bytes(std::uint64_t number);
