#pragma once
// The numbers of the ELF format that the readers share.

#include <cstdint>

constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kPtDynamic = 2;
constexpr std::uint64_t kDtNull = 0;
constexpr std::uint64_t kDtNeeded = 1;
constexpr std::uint64_t kDtStrtab = 5;
constexpr std::uint64_t kDtRpath = 15;
constexpr std::uint64_t kDtRunpath = 29;
constexpr unsigned char kElfClass32 = 1;
constexpr unsigned char kElfClass64 = 2;
constexpr unsigned char kElfDataLittle = 1;
constexpr std::uint64_t kProgramHeaderSize = 56;  // of a 64-bit file
constexpr std::uint64_t kDynamicEntrySize = 16;   // of a 64-bit file
