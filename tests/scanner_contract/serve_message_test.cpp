/*
 * Checks the encoding of serve requests and answers from both sides: valid values survive encoding
 * and decoding, and malformed bytes or contradictory fields are refused by the decoder.
 */
#include "scanner_contract/serve_message.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// Values chosen to expose a careless encoding: a path with a space and non-ASCII bytes, a negative
// id, the highest port, a token with a zero byte inside, and a limit of 2^40, which does not fit
// in 32 bits.
ServeRequest sample() {
  ServeRequest request;
  request.bundle_path = "/lv2/a b\xC3\xA9.lv2";
  request.request_id = -7;
  request.port = 65535;
  request.token = std::string("t\0k", 3);
  request.memory_limit = std::uint64_t{1} << 40;
  return request;
}

TEST(ServeMessage, ARequestComesThroughUnchanged) {
  const std::string bytes = serve_request_encode(sample());
  const auto back = serve_request_decode(bytes.data(), bytes.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bundle_path, sample().bundle_path);
  EXPECT_EQ(back->request_id, -7);
  EXPECT_EQ(back->port, 65535);
  EXPECT_EQ(back->token, sample().token);
  EXPECT_EQ(back->memory_limit, std::uint64_t{1} << 40);
}

TEST(ServeMessage, BytesThatAreNotOneWholeRequestAreRefused) {
  const std::string good = serve_request_encode(sample());
  // Changes one field of the valid sample before encoding, so a refusal can be put down to that
  // field.
  const auto with = [](auto change) {
    ServeRequest request = sample();
    change(request);
    return serve_request_encode(request);
  };
  struct Case {
    const char* why;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"header cut short", good.substr(0, 10)},
      {"token cut short", good.substr(0, good.size() - 1)},
      {"a byte too many", good + "x"},
      {"port 0", with([](ServeRequest& r) { r.port = 0; })},
      {"port above 65535", with([](ServeRequest& r) { r.port = 65536; })},
      {"empty path", with([](ServeRequest& r) { r.bundle_path.clear(); })},
      {"zero byte in the path", with([](ServeRequest& r) { r.bundle_path = std::string("/a\0b", 4); })},
      {"longer than any request", with([](ServeRequest& r) {
         // The path alone is one byte longer than kServeRequestMax, whatever the other fields add.
         r.bundle_path = "/" + std::string(kServeRequestMax, 'a');
       })},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(serve_request_decode(c.bytes.data(), c.bytes.size())) << c.why;
  }
  // A length that claims more than the message holds.
  std::string lying = good;
  const std::uint32_t huge = 0xFFFFFFFF;
  // Only the four bytes at offset 16 change; the real size stays. A bounds check that added in 32
  // bits would wrap, as 0xFFFFFFFF + 16 gives 15, and let the length through.
  std::memcpy(&lying[16], &huge, sizeof huge);
  EXPECT_FALSE(serve_request_decode(lying.data(), lying.size()));
}

// A valid answer has either a positive pid and error 0, or pid -1 and a nonzero error. Zero and
// other negative pids must be refused because kill would take them as process groups.
TEST(ServeMessage, AnAnswerNamesAProcessOrSaysWhyNot) {
  struct Case {
    const char* why;
    ServeAnswer answer;
    bool valid;
  } cases[] = {
      {"a process", {1234, 0}, true},
      {"a refusal with its reason", {-1, 11}, true},
      {"a refusal without a reason", {-1, 0}, false},
      {"a process and a reason", {1234, 11}, false},
      {"process 0 (this one)", {0, 0}, false},
      {"a process group", {-1234, 0}, false},
  };
  for (const auto& c : cases) {
    const std::string bytes = serve_answer_encode(c.answer);
    const auto back = serve_answer_decode(bytes.data(), bytes.size());
    EXPECT_EQ(back.has_value(), c.valid) << c.why;
    if (back && c.valid) {
      EXPECT_EQ(back->pid, c.answer.pid) << c.why;
      EXPECT_EQ(back->error_number, c.answer.error_number) << c.why;
    }
  }
  EXPECT_FALSE(serve_answer_decode("1234567", 7));
}

}  // namespace
