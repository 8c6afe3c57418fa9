#pragma once
// The conventional name of a signal number, for the lines people read.

#include <string>

// "SIGSEGV" for 11, "SIG" and the number for signals without a name.
std::string signal_name(int signal_number);
