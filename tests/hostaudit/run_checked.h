#pragma once
// Running a program to its end for hostaudit's tests.

#include <string>
#include <vector>

#include "tests/support/child_process.h"

// Runs the program to its end (at most 60 s) in the given environment; a
// program still running then fails the test.
ProcessResult run_checked(const std::vector<std::string>& argv, const EnvChanges& env);
