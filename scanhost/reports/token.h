#pragma once
// Per-scan secrets: each scanner gets a fresh token that its report must echo.

#include <string>

// 32 lower-case hexadecimal digits from 16 bytes of getrandom.
// Throws std::system_error when the kernel gives no randomness.
std::string token_generate();

// Compares in time that depends only on the expected token's length, so a
// forger learns nothing from how fast a guess is turned down.
bool token_equal(const std::string& expected, const std::string& given);
