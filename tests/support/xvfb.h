#pragma once
// A private Xvfb for one test.

#include <sys/types.h>

#include <string>
#include <vector>

// A private Xvfb on a display number it picks itself (-displayfd), so that
// tests running side by side never share a server. It accepts clients once
// the constructor returns; `options` are added to its command line.
class Xvfb {
 public:
  explicit Xvfb(const std::string& screen = "640x480x24",
                const std::vector<std::string>& options = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }  // the DISPLAY value, e.g. ":3"
  // Ends the server and waits for it; the destructor does it when not done before.
  void stop();

 private:
  pid_t pid_ = -1;
  std::string display_;
};
