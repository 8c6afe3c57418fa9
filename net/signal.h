#pragma once
// A small signal: slots called in order when it is raised.

#include <functional>
#include <utility>
#include <vector>

namespace velmor::net {

// A list of slots; raising the signal calls each slot in the order connected.
// A slot is a function that carries the object it works on (a capturing lambda).
class signal {
 public:
  void connect(std::function<void()> slot) { slots_.push_back(std::move(slot)); }

  void raise() const {
    for (const auto& slot : slots_) slot();
  }

 private:
  std::vector<std::function<void()>> slots_;
};

}  // namespace velmor::net
