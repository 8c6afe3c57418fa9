#pragma once

#include <sys/types.h>

#include <string>

// A private Xvfb, on a display number it picks itself (-displayfd), so that
// tests running side by side never share a server.
class XServer {
 public:
  XServer();
  ~XServer();

  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }  // e.g. ":3"

 private:
  pid_t pid_ = -1;
  std::string display_;
};
