#pragma once
// Runs a program to its end with its output captured, for scanhost's tests.

#include <string>
#include <vector>

struct ProgramResult {
  int exit_status = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs argv[0] with the arguments; env entries "NAME=value" are added to the
// environment and "NAME" alone removes the variable.
ProgramResult program_run(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env = {});

// A fresh folder under the temporary folder.
std::string temp_folder();

// Creates a bundle folder with an empty manifest.ttl.
void make_bundle(const std::string& path);
