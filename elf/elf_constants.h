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
constexpr std::uint32_t kPtNote = 4;
constexpr std::uint32_t kPtTls = 7;
constexpr std::uint32_t kPtGnuStack = 0x6474e551;
constexpr std::uint32_t kPtGnuRelro = 0x6474e552;
constexpr std::uint32_t kPtGnuProperty = 0x6474e553;
constexpr std::uint32_t kPfExecute = 1;  // p_flags
constexpr std::uint64_t kDtHash = 4;
constexpr std::uint64_t kDtSymtab = 6;
constexpr std::uint64_t kDtStrsz = 10;
constexpr std::uint64_t kDtSoname = 14;
constexpr std::uint64_t kDtFlags = 30;
constexpr std::uint64_t kDtGnuHash = 0x6ffffef5;
constexpr std::uint64_t kDtVersym = 0x6ffffff0;
constexpr std::uint64_t kDtFlags1 = 0x6ffffffb;
constexpr std::uint64_t kDtVerdef = 0x6ffffffc;
constexpr std::uint64_t kDtVerneed = 0x6ffffffe;
constexpr std::uint64_t kDfStaticTls = 0x10;  // in DT_FLAGS
constexpr std::uint32_t kNtGnuPropertyType0 = 5;
constexpr std::uint32_t kPropertyX86IsaNeeded = 0xc0008002;
constexpr std::uint64_t kSymbolSize = 24;  // of a 64-bit symbol table entry
// A local symbol does not satisfy references from other objects.
constexpr unsigned kBindLocal = 0;
constexpr unsigned kBindGlobal = 1;
constexpr unsigned kBindWeak = 2;
constexpr unsigned kBindUnique = 10;  // STB_GNU_UNIQUE
constexpr unsigned kSttTls = 6;
constexpr std::uint16_t kShnUndef = 0;
// The symbol's value is absolute, so a value of zero is still a definition.
constexpr std::uint16_t kShnAbs = 0xfff1;
// Marks the definition that names the library itself rather than one of its versions.
constexpr std::uint16_t kVerFlagBase = 0x1;
// On a version need, marks a version whose absence does not stop the load.
constexpr std::uint16_t kVerFlagWeak = 0x2;
// The low 15 bits are the version index: 0x8003 is version 3, hidden.
constexpr std::uint16_t kVersionHidden = 0x8000;  // in a DT_VERSYM entry
