#pragma once
// Shell completion scripts for scanhost, made from its table of options so
// that they never fall behind it.

#include <string>
#include <vector>

#include "scanhost/options.h"

// A bash completion script: options, their values (file names, program
// names or fixed words, as each option's hint says) and, for paths, folders.
std::string completion_bash(const std::vector<OptionSpec>& options);

// The same for zsh, as a #compdef file for its completion system.
std::string completion_zsh(const std::vector<OptionSpec>& options);
