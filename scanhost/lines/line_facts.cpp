#include "scanhost/lines/line_facts.h"

#include <cstdint>

#include "scanhost/lines/plugin_owners.h"
#include "scanhost/reports/report_check.h"

namespace {

// Marks of an unloadable item's parts.
constexpr std::uint32_t kUi = 1;
constexpr std::uint32_t kMissing = 2;
constexpr std::uint32_t kVersion = 4;

// Writes four bytes, lowest first, so a number must fit 32 bits: 300 becomes 2C 01 00 00 in hex.
void number_put(std::string& out, std::size_t number) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
}

void text_put(std::string& out, const std::string& text) {
  number_put(out, text.size());
  out += text;
}

void texts_put(std::string& out, const std::vector<std::string>& texts) {
  number_put(out, texts.size());
  for (const auto& text : texts) text_put(out, text);
}

// Reads the bytes front to back; every read checks that the bytes hold it.
class Reader {
 public:
  // Keeps a reference, so the bytes must outlive the reader.
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}

  bool number(std::size_t& out) {
    // The position never passes the end, so this subtraction cannot wrap.
    if (bytes_.size() - at_ < 4) return false;
    std::uint32_t number = 0;
    for (int i = 0; i < 4; ++i)
      number |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
    at_ += 4;
    out = number;
    return true;
  }

  bool text(std::string& out) {
    std::size_t size = 0;
    // Comparing with the bytes left, not adding size to the position, rules out overflow.
    if (!number(size) || bytes_.size() - at_ < size) return false;
    out.assign(bytes_, at_, size);
    at_ += size;
    return true;
  }

  // A count of items that take at least `least` bytes each: no more than
  // the bytes left can hold.
  bool count(std::size_t& out, std::size_t least) {
    // With 40 bytes left and least 20, a count of 2 passes and 3 fails, before a caller resizes a
    // vector to it.
    return number(out) && out <= (bytes_.size() - at_) / least;
  }

  bool texts(std::vector<std::string>& out) {
    std::size_t n = 0;
    if (!count(n, 4)) return false;
    out.resize(n);
    for (auto& text : out) {
      if (!this->text(text)) return false;
    }
    return true;
  }

  bool done() const { return at_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  std::size_t at_ = 0;
};

}  // namespace

bool LineFacts::operator==(const LineFacts& other) const {
  if (plugins != other.plugins || uris != other.uris || problems != other.problems ||
      warnings != other.warnings || host_refusals != other.host_refusals ||
      unloadable.size() != other.unloadable.size())
    return false;
  for (std::size_t i = 0; i < unloadable.size(); ++i) {
    const Unloadable& a = unloadable[i];
    const Unloadable& b = other.unloadable[i];
    const bool same_missing = a.missing.has_value() == b.missing.has_value() &&
                              (!a.missing || (a.missing->library == b.missing->library &&
                                              a.missing->version == b.missing->version));
    if (a.ui != b.ui || a.uri != b.uri || a.plugin_uri != b.plugin_uri || a.detail != b.detail ||
        a.problem != b.problem || !same_missing || a.bundle != b.bundle)
      return false;
  }
  return true;
}

LineFacts line_facts_of(const ScanLine& line) {
  LineFacts facts;
  facts.plugins = report_plugin_count(line.report);
  facts.uris = report_plugin_uris(line.report);
  facts.problems = line.problems;
  facts.warnings = line.warnings;
  facts.unloadable = report_unloadable(line.report);
  facts.host_refusals = report_host_refusals(line.report);
  return facts;
}

std::string line_facts_encode(const LineFacts& facts) {
  std::string out;
  number_put(out, facts.plugins);
  texts_put(out, facts.uris);
  texts_put(out, facts.problems);
  texts_put(out, facts.warnings);
  number_put(out, facts.unloadable.size());
  for (const Unloadable& item : facts.unloadable) {
    const bool version = item.missing && item.missing->version;
    number_put(out, (item.ui ? kUi : 0) | (item.missing ? kMissing : 0) | (version ? kVersion : 0));
    text_put(out, item.uri);
    text_put(out, item.plugin_uri);
    text_put(out, item.detail);
    text_put(out, item.problem);
    if (item.missing) text_put(out, item.missing->library);
    if (version) text_put(out, *item.missing->version);
  }
  number_put(out, facts.host_refusals.size());
  for (const HostRefusal& refusal : facts.host_refusals) {
    number_put(out, refusal.ui ? kUi : 0);
    text_put(out, refusal.uri);
    text_put(out, refusal.host);
    text_put(out, refusal.cause);
  }
  return out;
}

std::optional<LineFacts> line_facts_decode(const std::string& bytes) {
  LineFacts facts;
  Reader in(bytes);
  std::size_t unloadable = 0;
  // An item takes at least its marks and four lengths.
  if (!in.number(facts.plugins) || !in.texts(facts.uris) || !in.texts(facts.problems) ||
      !in.texts(facts.warnings) || !in.count(unloadable, 20))
    return std::nullopt;
  facts.unloadable.resize(unloadable);
  for (Unloadable& item : facts.unloadable) {
    std::size_t marks = 0;
    if (!in.number(marks) || marks > (kUi | kMissing | kVersion) ||
        ((marks & kVersion) && !(marks & kMissing)) || !in.text(item.uri) ||
        !in.text(item.plugin_uri) || !in.text(item.detail) || !in.text(item.problem))
      return std::nullopt;
    item.ui = marks & kUi;
    if (marks & kMissing) {
      item.missing.emplace();
      if (!in.text(item.missing->library)) return std::nullopt;
    }
    if (marks & kVersion) {
      item.missing->version.emplace();
      if (!in.text(*item.missing->version)) return std::nullopt;
    }
  }
  std::size_t refusals = 0;
  // A refusal takes at least its mark and three lengths.
  if (!in.count(refusals, 16)) return std::nullopt;
  facts.host_refusals.resize(refusals);
  for (HostRefusal& refusal : facts.host_refusals) {
    std::size_t marks = 0;
    if (!in.number(marks) || marks > kUi || !in.text(refusal.uri) || !in.text(refusal.host) ||
        !in.text(refusal.cause))
      return std::nullopt;
    refusal.ui = marks & kUi;
  }
  if (!in.done()) return std::nullopt;
  return facts;
}
