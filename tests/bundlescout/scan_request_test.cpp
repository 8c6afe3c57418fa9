#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bundlescout/scan_request.h"

namespace {

struct Case {
  const char* what;
  std::vector<std::string> args;  // after the program name
  bool valid;
  // 0 when the argument is absent, -1 when it is malformed or out of range. An explicit "-1" gives
  // the same -1, and the request stays valid in each of these cases.
  int32_t request_id;
  // Rejected rows expect the default port even when a good one was passed: {"", "5", "80", "tok"}
  // still gives 37590.
  int32_t port;
  // An absent token and an empty one both give "".
  const char* token;
};

ScanRequest parse(const std::vector<std::string>& args, int32_t default_port = 37590) {
  std::vector<const char*> argv = {"bundlescout"};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  return scan_request_parse(static_cast<int>(argv.size()), argv.data(), default_port);
}

const Case cases[] = {
    // Rejected: nothing to scan.
    {"no arguments", {}, false, 0, 37590, ""},
    {"empty bundle path", {""}, false, 0, 37590, ""},
    {"empty bundle path, other arguments good", {"", "5", "80", "tok"}, false, 0, 37590, ""},
    // Served with defaults for what is absent.
    {"bundle only", {"/b.lv2"}, true, 0, 37590, ""},
    {"bundle and request", {"/b.lv2", "7"}, true, 7, 37590, ""},
    {"all four", {"/b.lv2", "7", "4000", "tok"}, true, 7, 4000, "tok"},
    {"fifth argument ignored", {"/b.lv2", "7", "4000", "tok", "extra"}, true, 7, 4000, "tok"},
    {"empty token", {"/b.lv2", "7", "4000", ""}, true, 7, 4000, ""},
    // Request number syntax: optional '-', digits, signed 32-bit.
    {"largest request", {"/b", "2147483647"}, true, 2147483647, 37590, ""},
    {"smallest request", {"/b", "-2147483648"}, true, -2147483647 - 1, 37590, ""},
    {"minus zero", {"/b", "-0"}, true, 0, 37590, ""},
    {"leading zeros", {"/b", "007"}, true, 7, 37590, ""},
    {"explicit -1", {"/b", "-1"}, true, -1, 37590, ""},
    {"one past the largest", {"/b", "2147483648"}, true, -1, 37590, ""},
    {"one past the smallest", {"/b", "-2147483649"}, true, -1, 37590, ""},
    {"far too long", {"/b", "99999999999999999999999"}, true, -1, 37590, ""},
    {"wraps to 7 in 32 bits", {"/b", "4294967303"}, true, -1, 37590, ""},
    {"trailing letters", {"/b", "12abc"}, true, -1, 37590, ""},
    {"plus sign", {"/b", "+12"}, true, -1, 37590, ""},
    {"hex prefix", {"/b", "0x10"}, true, -1, 37590, ""},
    {"leading blank", {"/b", " 12"}, true, -1, 37590, ""},
    {"trailing blank", {"/b", "12 "}, true, -1, 37590, ""},
    {"empty request", {"/b", ""}, true, -1, 37590, ""},
    {"lone minus", {"/b", "-"}, true, -1, 37590, ""},
    {"double minus", {"/b", "--5"}, true, -1, 37590, ""},
    // Port: a number in 1..65535, else the default.
    {"port 65535", {"/b", "1", "65535"}, true, 1, 65535, ""},
    {"port 1", {"/b", "1", "1"}, true, 1, 1, ""},
    {"port with leading zero", {"/b", "1", "080"}, true, 1, 80, ""},
    {"port 0", {"/b", "1", "0"}, true, 1, 37590, ""},
    {"port 65536", {"/b", "1", "65536"}, true, 1, 37590, ""},
    {"port -1", {"/b", "1", "-1"}, true, 1, 37590, ""},
    {"port 80x", {"/b", "1", "80x"}, true, 1, 37590, ""},
    {"port abc", {"/b", "1", "abc"}, true, 1, 37590, ""},
    {"empty port", {"/b", "1", ""}, true, 1, 37590, ""},
    {"port with plus", {"/b", "1", "+80"}, true, 1, 37590, ""},
    {"port wraps to 81 in 32 bits", {"/b", "1", "4294967377"}, true, 1, 37590, ""},
    // A bad request number does not disturb the arguments after it.
    {"bad request, good port and token", {"/b", "x", "4000", "t"}, true, -1, 4000, "t"},
};

TEST(ScanRequestParse, Table) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScanRequest request = parse(c.args);
    EXPECT_EQ(request.valid, c.valid);
    EXPECT_EQ(request.request_id, c.request_id);
    EXPECT_EQ(request.port, c.port);
    EXPECT_EQ(request.token, c.token);
    if (c.valid) {
      EXPECT_EQ(request.bundle_path, c.args[0]);
    }
  }
}

TEST(ScanRequestParse, BadPortFallsBackToTheCallersDefault) {
  EXPECT_EQ(parse({"/b", "1"}, 1234).port, 1234);
  EXPECT_EQ(parse({"/b", "1", "0"}, 1234).port, 1234);
}

TEST(ScanRequestParse, BundlePathIsTakenByteForByte) {
  const std::string path = "rel/with space/\"q\"\\\xc3\xa9.lv2/";
  EXPECT_EQ(parse({path}).bundle_path, path);
}

}  // namespace
