#pragma once
// Whether a library binds in the host's own process, where the executable
// itself is the first object of the lookup scope: the audit's loading child
// is another program, which lacks what the executable exports.

#include <memory>
#include <optional>
#include <string>

#include "elf/library_resolver.h"

class HostSymbols {
 public:
  // `executable`: the host's program; `ld_library_path` the value its loader sees.
  HostSymbols(std::string executable, std::optional<std::string> ld_library_path);
  ~HostSymbols();
  HostSymbols(const HostSymbols&) = delete;
  HostSymbols& operator=(const HostSymbols&) = delete;

  // Whether every reference of the library at `path` and of what it loads
  // binds in the host's process, as the loader binds them with LD_BIND_NOW:
  // in the executable, its libraries, then the library's own load. False when
  // that cannot be told: the host's own load or the library's is not whole,
  // or a file cannot be read.
  bool binds(const std::string& path);

  // The path of the host's library loaded as `name`; empty when the host has none.
  std::string host_library(const std::string& name);

 private:
  const HostLoad* host();

  std::string executable_;
  LibraryResolver resolver_;
  bool host_read_ = false;
  std::optional<HostLoad> host_;
};
