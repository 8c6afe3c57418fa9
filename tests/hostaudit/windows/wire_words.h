#pragma once
// Wayland messages as words, for the scripted compositor.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A protocol message written out as host-order words, for the scripted
// compositor to send or to expect.
class Msg {
 public:
  Msg(uint32_t object, uint16_t opcode) : words_{object, opcode} {}
  Msg& u(uint32_t value) {
    words_.push_back(value);
    return *this;
  }
  Msg& s(const std::string& text) {
    words_.push_back(static_cast<uint32_t>(text.size() + 1));
    std::string padded = text;
    padded.resize((text.size() + 4) / 4 * 4, '\0');
    for (size_t at = 0; at < padded.size(); at += 4) {
      uint32_t word;
      std::memcpy(&word, padded.data() + at, 4);
      words_.push_back(word);
    }
    return *this;
  }
  operator std::vector<uint32_t>() const {
    std::vector<uint32_t> words = words_;
    words[1] |= static_cast<uint32_t>(words.size() * 4) << 16;
    return words;
  }

 private:
  std::vector<uint32_t> words_;
};

inline std::vector<uint32_t> joined(std::initializer_list<std::vector<uint32_t>> parts) {
  std::vector<uint32_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
