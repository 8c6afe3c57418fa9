/*
 * Checks the Wayland wire format in both directions: requests are built into words and compared
 * with hand-written ones, and received bytes go through an inbox that cuts them back into
 * messages. The receiving tests share one cycle: copy bytes into the inbox's free space, declare
 * them with inbox_add, call inbox_next until it yields no message, then compact. The last test
 * skips the inbox and points messages straight at word arrays to check the argument readers'
 * bounds.
 */
#include "hostaudit/windows/wayland_wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/hostaudit/windows/wire_words.h"

namespace {

std::vector<uint32_t> request_words(const WireRequest& request) {
  return std::vector<uint32_t>(request.words, request.words + request.size / 4);
}

TEST(WaylandWire, RequestsCarryTheirSizeAndPaddedStrings) {
  WireRequest request;
  request_begin(request, 2, 0);
  request_put_uint(request, 7);
  request_put_string(request, "wl_shm");
  request_put_uint(request, 1);
  request_put_uint(request, 5);
  request_finish(request);
  // bind: name 7, "wl_shm" with its zero in 7 bytes padded to 8, version 1, id 5.
  const std::vector<uint32_t> expected = {
      2, 0x00200000, 7, 7, 0x735F6C77 /* wl_s */, 0x00006D68 /* hm\0\0 */, 1, 5};
  EXPECT_EQ(request_words(request), expected);

  // A string whose zero fills the last word exactly takes no extra padding.
  request_begin(request, 3, 6);
  // Three letters and the zero make length 4, so the request is 8 + 4 + 4 = 16 bytes: 0x10 in the
  // upper half of the second word, opcode 6 in the lower.
  request_put_string(request, "abc");
  request_finish(request);
  EXPECT_EQ(request_words(request), (std::vector<uint32_t>{3, 0x00100006, 4, 0x00636261}));
}

// Feeds the bytes in pieces of `piece` and collects the messages as they complete.
std::vector<std::vector<uint32_t>> messages_fed(const std::vector<uint32_t>& words, size_t piece) {
  // The inbox outlives the call, so it is cleared first; bytes left by an earlier run would
  // otherwise lead the next stream.
  static WireInbox inbox;
  inbox_clear(inbox);
  std::vector<std::vector<uint32_t>> messages;
  const auto* bytes = reinterpret_cast<const uint8_t*>(words.data());
  size_t at = 0;
  while (at < words.size() * 4) {
    // Never more than the inbox has room for. The loop advances only by this count, so it relies
    // on compacting to leave some room each time.
    const size_t count = std::min({piece, words.size() * 4 - at, inbox_room(inbox)});
    std::memcpy(inbox_space(inbox), bytes + at, count);
    inbox_add(inbox, count);
    at += count;
    WireMessage message{};
    WireScan scan;
    while ((scan = inbox_next(inbox, message)) == WireScan::kMessage) {
      // Rebuilds the header words from the parsed fields, so that a wrong object, size or opcode
      // shows up in the comparison with what was sent.
      std::vector<uint32_t> got{message.object,
                                static_cast<uint32_t>(message.size) << 16 | message.opcode};
      got.resize(2 + message.args_size / 4);
      // The arguments are copied out now because the inbox is compacted and refilled while the
      // collected messages live on.
      std::memcpy(got.data() + 2, message.args, message.args_size);
      messages.push_back(got);
    }
    // Holds after every piece, even one that ends exactly on a message boundary: an empty inbox
    // counts as incomplete, not as a violation.
    EXPECT_EQ(scan, WireScan::kIncomplete);
    inbox_compact(inbox);
  }
  EXPECT_EQ(inbox.filled, 0u) << "nothing left over";
  return messages;
}

TEST(WaylandWire, MessagesCutAnywhereComeOutWhole) {
  const std::vector<std::vector<uint32_t>> sent = {
      Msg(2, 0).u(1).s("wl_compositor").u(4), Msg(1, 1).u(9), Msg(8, 0).u(77),
      Msg(500, 3),  // header only
  };
  std::vector<uint32_t> stream;
  for (const auto& message : sent) stream = joined({stream, message});
  // The stream is 36 + 12 + 12 + 8 = 68 bytes: the small pieces cut headers and words at shifting
  // places, and 4096 delivers everything at once.
  for (size_t piece : {1, 2, 3, 5, 7, 8, 13, 4096}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(messages_fed(stream, piece), sent);
  }
}

// A batch larger than the receive buffer: every read fills the room that the
// kept tail leaves, and the 4096-byte message, the largest allowed, still fits.
TEST(WaylandWire, LongBatchesAndTheLargestMessage) {
  std::vector<std::vector<uint32_t>> sent;
  for (int i = 0; i < 700; ++i)
    sent.push_back(Msg(600, 1).u(i).u(i * 3));  // 16 bytes: 4096 = 256 of them
  sent.push_back(Msg(600, 2).u(1));
  std::vector<uint32_t> largest = Msg(601, 0);
  largest.resize(1024, 0xABABABAB);
  // Msg wrote the size of a bare header, 8; this puts 4096 (0x1000) there to match the 1024 words,
  // with opcode 0.
  largest[1] = 0x10000000;
  sent.push_back(largest);
  std::vector<uint32_t> stream;
  for (const auto& message : sent) stream.insert(stream.end(), message.begin(), message.end());
  EXPECT_EQ(messages_fed(stream, 4096), sent);
  // 1000 is no multiple of 16, so reads also end inside the small messages.
  EXPECT_EQ(messages_fed(stream, 1000), sent);
}

TEST(WaylandWire, ImpossibleSizesAreViolations) {
  // 0, 4 and 7 are shorter than the 8-byte header, 10 is not a multiple of 4, and the last two
  // exceed 4096.
  const struct {
    const char* name;
    uint32_t size;
  } cases[] = {{"0", 0}, {"4", 4}, {"7", 7}, {"10", 10}, {"4100", 4100}, {"65532", 65532}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    static WireInbox inbox;
    inbox_clear(inbox);
    // Only the header arrives, so the size must be rejected at once instead of being waited for as
    // an incomplete message.
    const uint32_t header[2] = {3, c.size << 16};
    std::memcpy(inbox_space(inbox), header, sizeof header);
    inbox_add(inbox, sizeof header);
    WireMessage message{};
    EXPECT_EQ(inbox_next(inbox, message), WireScan::kViolation);
  }
}

// Arguments are read only inside their message, whatever lengths it claims.
TEST(WaylandWire, ArgumentsStayInsideTheMessage) {
  const struct {
    const char* name;
    std::vector<uint32_t> args;
    bool string_read;
    bool equal;
  } cases[] = {
      {"exact", Msg(0, 0).s("wl_seat"), true, true},
      {"longer name", Msg(0, 0).s("wl_seat2"), true, false},
      {"prefix", Msg(0, 0).s("wl_sea"), true, false},
      {"null string", {0, 0, 0}, true, false},
      {"length past the end", {0, 0, 40, 0x735F6C77}, false, false},
      {"padding past the end", {0, 0, 6, 0x735F6C77}, false, false},
      {"no length word", {0, 0}, false, false},
      {"missing zero", {0, 0, 8, 0x735F6C77, 0x74616573}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WireMessage message{};
    // The first two words of each case stand for the header and are skipped; "no length word" is
    // left with zero argument bytes.
    message.args = reinterpret_cast<const uint8_t*>(c.args.data() + 2);
    message.args_size = (c.args.size() - 2) * 4;
    size_t offset = 0;
    bool equal = false;
    EXPECT_EQ(message_string_is(message, offset, "wl_seat", equal), c.string_read);
    EXPECT_EQ(equal, c.equal);
    if (c.string_read) {
      // A successful read moves the offset past the padding too: "wl_seat" takes 4 + 8 = 12 bytes,
      // a null string just its length word.
      EXPECT_EQ(offset, message.args_size);
    }
  }
  const uint32_t args[2] = {5, 6};
  const WireMessage message{1, 0, 16, reinterpret_cast<const uint8_t*>(args), 8};
  uint32_t value = 0;
  EXPECT_TRUE(message_uint(message, 4, value));
  EXPECT_EQ(value, 6u);
  // Offset 8 is the very end, and offset 6 below leaves two bytes, too few for a word.
  EXPECT_FALSE(message_uint(message, 8, value));
  EXPECT_FALSE(message_uint(message, 6, value));
}

}  // namespace
