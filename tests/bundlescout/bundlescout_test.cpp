// The real bundlescout program against a real WebSocket server, with bundles
// written by the tests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/fd_io.h"
#include "common/unique_fd.h"
#include "scanner_contract/scanner_contract.h"
#include "scanner_contract/serve_message.h"
#include "tests/bundlescout/test_bundle.h"
#include "tests/support/child_process.h"
#include "tests/support/silent_listener.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ws_test_host.h"

namespace {

using namespace std::chrono_literals;

// No X server and no specification bundles: the scan sees only its bundle.
const EnvChanges quiet = {{"DISPLAY", std::nullopt}, {"BUNDLESCOUT_SPECS", std::nullopt}};

class BundlescoutProcess : public ::testing::Test {
 protected:
  std::vector<std::string> command(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {BUNDLESCOUT_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  TempDir temp_;
  std::string folder_ = temp_.path().string();
  std::string bundle_ = test_bundle_write(folder_, "pair", 2, 1);
};

TEST_F(BundlescoutProcess, SendsTheReportAndEndsAfterTheExitDelay) {
  WsTestHost host;
  const auto result =
      process_run(command({bundle_, "7", std::to_string(host.port()), "tok"}), quiet);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_GE(result.elapsed, 450ms);

  const auto messages = host.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].text);
  const auto report = nlohmann::json::parse(messages[0].payload);
  EXPECT_EQ(report["Bundle"], bundle_);
  EXPECT_EQ(report["Request"], 7);
  EXPECT_EQ(report["Token"], "tok");
  ASSERT_EQ(report["Plugins"].size(), 2u);
  EXPECT_EQ(report["Plugins"][0]["control_in"], 1);
}

// The command line reaches the report: request number and token as parsed.
TEST_F(BundlescoutProcess, ServesTheParsedCommandLine) {
  struct Case {
    const char* what;
    std::string request;
    std::vector<std::string> after_port;
    int expected_request;
    const char* expected_token;
  } cases[] = {
      {"plain", "12", {"secret"}, 12, "secret"},
      {"malformed request number", "12abc", {"t"}, -1, "t"},
      {"minus zero, fifth argument ignored", "-0", {"t", "extra"}, 0, "t"},
      {"no token", "2147483647", {}, 2147483647, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WsTestHost host;
    std::vector<std::string> args = {bundle_, c.request, std::to_string(host.port())};
    args.insert(args.end(), c.after_port.begin(), c.after_port.end());
    const auto result = process_run(command(args), quiet);
    EXPECT_EQ(result.exit_status, 0);
    const auto message = host.wait_message(2s);
    ASSERT_TRUE(message);
    const auto report = nlohmann::json::parse(message->payload);
    EXPECT_EQ(report["Request"], c.expected_request);
    EXPECT_EQ(report["Token"], c.expected_token);
  }
}

TEST_F(BundlescoutProcess, RejectedCommandLineEndsAtOnceAndSilently) {
  WsTestHost host;
  const std::string port = std::to_string(host.port());
  const std::vector<std::vector<std::string>> cases = {
      {},                    // no arguments
      {"", "1", port, "t"},  // empty bundle path
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    const auto result = process_run(command(args), quiet);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(host.connections_opened(), 0);
}

// The token is sent in the report but no longer shows in the command line
// that every local user can read, while the scanner still runs.
TEST_F(BundlescoutProcess, TokenLeavesTheVisibleCommandLine) {
  WsTestHost host;
  const std::string port = std::to_string(host.port());
  const std::string token = "0123456789abcdef0123456789abcdef";
  ChildProcess scanner(command({bundle_, "8", port, token}), quiet);
  const auto message = host.wait_message(10s);
  ASSERT_TRUE(message);
  // The scanner lives on for its 500 ms exit delay.
  std::ifstream cmdline("/proc/" + std::to_string(scanner.pid()) + "/cmdline");
  const std::string seen((std::istreambuf_iterator<char>(cmdline)),
                         std::istreambuf_iterator<char>());
  const std::string zero(1, '\0');
  EXPECT_EQ(seen, BUNDLESCOUT_PATH + zero + bundle_ + zero + "8" + zero + port + zero +
                      std::string(token.size() + 1, '\0'));
  EXPECT_EQ(nlohmann::json::parse(message->payload)["Token"], token);
  EXPECT_EQ(scanner.wait(5s).exit_status, 0);
}

// Every way the connection can end early gives the socket-error line and
// status 1; the scan itself runs first in each case. Only a normal close
// after the report is no failure.
TEST_F(BundlescoutProcess, ConnectionFailuresEndWithTheSocketErrorLine) {
  WsTestHost::Options closing;
  closing.close_after_receive = true;
  closing.close_code = websocketpp::close::status::going_away;
  WsTestHost closing_host(closing);
  SilentListener silent;
  struct Case {
    const char* what;
    uint16_t port;
    std::chrono::milliseconds at_least;
    bool report_arrives;
  } cases[] = {
      {"nothing listens", unused_port(), 0ms, false},
      {"host closes right after the report, going away", closing_host.port(), 0ms, true},
      {"handshake never answered", silent.port(), 4500ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = process_run(command({bundle_, "3", std::to_string(c.port), "t"}), quiet);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "[bundlescout] socket error\n");
    EXPECT_GE(result.elapsed, c.at_least);
  }
  EXPECT_EQ(closing_host.messages().size(), 1u);
}

TEST_F(BundlescoutProcess, MessagesFromTheHostDoNotDisturbTheReport) {
  WsTestHost::Options options;
  options.greetings = {"ping from host", "{\"Request\":99}"};
  WsTestHost host(options);
  const auto result = process_run(command({bundle_, "5", std::to_string(host.port()), "t"}), quiet);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  const auto messages = host.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(messages[0].payload)["Request"], 5);
}

// A missing bundle is still answered: the error form of the report goes out,
// and the scan's own line is the only one on standard error.
TEST_F(BundlescoutProcess, MissingBundleIsReportedToTheHost) {
  WsTestHost host;
  const std::string missing = folder_ + "/missing.lv2";
  const auto result = process_run(command({missing, "4", std::to_string(host.port())}), quiet);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "Invalid bundle path: " + missing + "\n");
  const auto message = host.wait_message(2s);
  ASSERT_TRUE(message);
  EXPECT_EQ(nlohmann::json::parse(message->payload)["Error"], "Bundle not found");
}

// A bundle path that is not UTF-8 (a Latin-1 folder name) still gets its
// report to the host: a WebSocket text message must be UTF-8, so the stray
// byte arrives as U+FFFD instead of the whole report being refused.
TEST_F(BundlescoutProcess, PathThatIsNotUtf8StillReachesTheHost) {
  // The plug-in's own URIs stay ASCII: only the folder name is Latin-1.
  const std::string bundle = folder_ + "/caf\xE9.lv2";
  ASSERT_EQ(std::rename(test_bundle_write(folder_, "cafe", 1, 1).c_str(), bundle.c_str()), 0);
  WsTestHost host;
  const auto result = process_run(command({bundle, "6", std::to_string(host.port())}), quiet);
  EXPECT_EQ(result.exit_status, 0);
  const auto message = host.wait_message(2s);
  ASSERT_TRUE(message);
  const auto report = nlohmann::json::parse(message->payload);
  EXPECT_EQ(report["Bundle"], folder_ + "/caf\xEF\xBF\xBD.lv2");
  EXPECT_EQ(report["Request"], 6);
  EXPECT_EQ(report["Plugins"].size(), 1u);
}

// Without a usable X server the scan runs as usual.
TEST_F(BundlescoutProcess, RunsWithoutAnXServer) {
  const std::optional<std::string> displays[] = {std::nullopt, std::string(":65002")};
  for (const auto& display : displays) {
    SCOPED_TRACE(display.value_or("unset"));
    WsTestHost host;
    EnvChanges environment = quiet;
    environment["DISPLAY"] = display;
    const auto result =
        process_run(command({bundle_, "1", std::to_string(host.port())}), environment);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    ASSERT_TRUE(host.wait_message(2s));
  }
}

// The serving variable makes a scanner serve only when it is called without
// arguments and the variable is a plain decimal number naming a socket;
// otherwise the call is an ordinary one and the socket is left alone.
TEST_F(BundlescoutProcess, TheServingVariableTakesOverNoOrdinaryCall) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);  // inherited by the scanner
  const UniqueFd test_end(ends[0]);
  const UniqueFd scanner_end(ends[1]);
  const std::string fd = std::to_string(ends[1]);
  struct Case {
    const char* what;
    std::string value;
    bool with_arguments;
    bool serves;
  } cases[] = {
      {"a call with a bundle", fd, true, false},
      {"a blank before the number", " " + fd, false, false},
      {"a plus sign", "+" + fd, false, false},
      {"a blank after the number", fd + " ", false, false},
      // Last: the test's end of the socket is shut once it has served.
      {"a bare call naming the socket", fd, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WsTestHost host;
    EnvChanges environment = quiet;
    environment["BUNDLESCOUT_SERVE_FD"] = c.value;
    ChildProcess scanner(c.with_arguments
                             ? command({bundle_, "7", std::to_string(host.port()), "tok"})
                             : command({}),
                         environment);
    // A server greets on the socket at once; nothing else ever writes there.
    pollfd greeting{ends[0], POLLIN, 0};
    EXPECT_EQ(::poll(&greeting, 1, c.serves ? 10000 : 0) == 1, c.serves);
    if (c.serves) {
      char hello[64];
      EXPECT_GT(::recv(ends[0], hello, sizeof hello, MSG_DONTWAIT), 0);
      // Asked for nothing, it serves until the far end goes.
      ::shutdown(ends[0], SHUT_RDWR);
    }
    const ProcessResult result = scanner.wait(20s);
    ASSERT_TRUE(result.finished);
    if (c.with_arguments) {
      EXPECT_EQ(result.exit_status, 0);
      ASSERT_EQ(host.messages().size(), 1u);
      EXPECT_EQ(nlohmann::json::parse(host.messages()[0].payload)["Request"], 7);
    } else if (!c.serves) {
      EXPECT_EQ(result.exit_status, 1);  // no bundle: a rejected command line
    }
    char anything;
    EXPECT_LT(::recv(ends[0], &anything, 1, MSG_DONTWAIT), 1);
  }
}

// Whether the writable memory of process `pid` holds `text` anywhere.
bool memory_holds(pid_t pid, const std::string& text) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const UniqueFd mem(
      ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
  if (!mem) return false;
  bool found = false;
  std::string line;
  while (!found && std::getline(maps, line)) {
    unsigned long start = 0, end = 0;
    char mode[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, mode) != 3 || mode[1] != 'w') {
      continue;
    }
    std::string bytes(end - start, '\0');
    const ssize_t n = ::pread(mem.get(), bytes.data(), bytes.size(), static_cast<off_t>(start));
    if (n > 0) found = bytes.find(text, 0) < static_cast<std::size_t>(n);
  }
  return found;
}

// The serving loop answers every message: one of no bytes is refused, not
// taken for the end. A scan it starts, a copy of the loop's process, holds
// its own token but nothing of the request before it.
TEST_F(BundlescoutProcess, ServingLoopKeepsNothingOfEarlierRequests) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator maps terabytes of writable memory: too much to
  // search; the plain build runs this test.
  GTEST_SKIP() << "the sanitized scanner's memory is too large to search";
#endif
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
  UniqueFd test_end(ends[0]);
  UniqueFd server_end(ends[1]);
  ASSERT_EQ(::fcntl(ends[1], F_SETFD, 0), 0);  // the server's end only is inherited
  EnvChanges environment = quiet;
  environment["BUNDLESCOUT_SERVE_FD"] = std::to_string(ends[1]);
  ChildProcess server(command({}), environment);
  server_end.reset();
  char message[64];
  ASSERT_GT(::recv(ends[0], message, sizeof message, 0), 0);  // the greeting

  // Asks for one scan; its process, or -1 with `refusal` set.
  const auto ask = [&](const std::string& bytes, int& refusal) -> pid_t {
    int pipe_ends[2] = {-1, -1};
    EXPECT_EQ(::pipe(pipe_ends), 0);
    {
      const UniqueFd read_end(pipe_ends[0]);
      const UniqueFd write_end(pipe_ends[1]);
      EXPECT_EQ(fd_send(ends[0], bytes.data(), bytes.size(), write_end.get()),
                static_cast<ssize_t>(bytes.size()));
    }
    const ssize_t n = ::recv(ends[0], message, sizeof message, 0);
    const auto answer = serve_answer_decode(message, n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_TRUE(answer);
    refusal = answer ? answer->error_number : 0;
    return answer ? answer->pid : -1;
  };
  int refusal = 0;
  EXPECT_EQ(ask("", refusal), -1);
  EXPECT_EQ(refusal, EBADMSG);

  WsTestHost host;
  ServeRequest first;
  first.bundle_path = bundle_;
  first.port = host.port();
  first.token = "first-token-";
  for (int i = 0; i < 200; ++i) first.token += static_cast<char>('a' + i * 7 % 26);
  const pid_t done = ask(serve_request_encode(first), refusal);
  ASSERT_GT(done, 0);
  ASSERT_TRUE(host.wait_message(10s));
  ::waitpid(done, nullptr, 0);

  // The second scan reads a FIFO for ever, and is looked at meanwhile. Its
  // request is shorter than the first.
  const std::string blocked = folder_ + "/f.lv2";
  std::filesystem::create_directories(blocked);
  std::ofstream(blocked + "/manifest.ttl")
      << "<urn:test:f> a <http://lv2plug.in/ns/lv2core#Plugin> ; "
         "<http://www.w3.org/2000/01/rdf-schema#seeAlso> <f.ttl> .\n";
  ASSERT_EQ(::mkfifo((blocked + "/f.ttl").c_str(), 0600), 0);
  ServeRequest second;
  second.bundle_path = blocked;
  second.port = host.port();
  second.token = "second-token";
  const pid_t reading = ask(serve_request_encode(second), refusal);
  ASSERT_GT(reading, 0);
  std::this_thread::sleep_for(300ms);
  // The end of the first token: the start of a freed copy may be overwritten.
  const std::string first_end = first.token.substr(first.token.size() - 100);
  EXPECT_TRUE(memory_holds(reading, second.token));
  EXPECT_FALSE(memory_holds(reading, first_end));
  EXPECT_FALSE(memory_holds(server.pid(), first_end));
  ::kill(reading, SIGKILL);
  ::waitpid(reading, nullptr, 0);
  test_end.reset();
  EXPECT_EQ(server.wait(10s).exit_status, 0);
}

// A user id that no account has, so that no process counts against its
// process limit but the ones a test starts with it.
uid_t unused_uid() {
  for (uid_t uid = 61000 + static_cast<uid_t>(::getpid() % 1000);; ++uid) {
    if (::getpwuid(uid) == nullptr) return uid;
  }
}

// A descriptor limit that lets a child of this process load its libraries,
// one file at a time, and leaves it none to keep: one above the lowest
// number it finds free.
std::string descriptors_to_load() {
  int fd = 3;
  while (::fcntl(fd, F_GETFD) >= 0 && (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) ++fd;
  return std::to_string(fd + 1);
}

// The machine's limits are no fault of the bundle: a scanner that cannot make
// its event loop or its resolver thread says what failed, ends with the
// out-of-resources line and status, and sends nothing.
TEST_F(BundlescoutProcess, LackOfResourcesEndsWithItsOwnLineAndStatus) {
#if defined(__SANITIZE_ADDRESS__)
  // A sanitized scanner cannot start under an address-space limit, and under
  // a descriptor limit Boost's error category trips the vptr check before our
  // code sees the failure; the plain build runs this test.
  GTEST_SKIP() << "the limits keep a sanitized scanner from reaching its own code";
#endif
  struct Case {
    const char* what;
    std::vector<std::string> limits;
    bool as_stranger;  // the process limit binds root only as another user
    const char* failed;
  } cases[] = {
      {"no descriptor for the event loop",
       {"--nofile=" + descriptors_to_load()},
       false,
       ": Too many open files\n"},
      // A thread's stack is as large as the stack limit, here over the room left.
      {"no room for the resolver thread's stack",
       {"--stack=1073741824", "--as=536870912"},
       false,
       "bundlescout: thread: Resource temporarily unavailable\n"},
      {"no process left for the resolver thread",
       {"--nproc=1"},
       true,
       "bundlescout: thread: Resource temporarily unavailable\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {"prlimit"};
    argv.insert(argv.end(), c.limits.begin(), c.limits.end());
    if (c.as_stranger) {
      if (::geteuid() != 0) {
        std::printf("skipped \"%s\": another user needs root\n", c.what);
        continue;
      }
      const std::string id = std::to_string(unused_uid());
      argv.insert(argv.end(), {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
      std::filesystem::permissions(
          folder_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                       std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                       std::filesystem::perms::others_exec);
    }
    WsTestHost host;
    const auto scanner = command({bundle_, "7", std::to_string(host.port()), "tok"});
    argv.insert(argv.end(), scanner.begin(), scanner.end());
    const auto result = process_run(argv, quiet);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exit_status, kResourcesStatus);
    // The step that failed and the system's reason, then the line.
    const std::string end = std::string(c.failed) + kResourcesLine + "\n";
    EXPECT_EQ(result.err.rfind("bundlescout: ", 0), 0u) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - std::strlen(kResourcesLine) - 2)
        << result.err;
    EXPECT_TRUE(result.err.size() >= end.size() &&
                result.err.compare(result.err.size() - end.size(), end.size(), end) == 0)
        << result.err;
    EXPECT_EQ(host.messages().size(), 0u);
  }
}

}  // namespace

namespace {

// A large real bundle (3000 plug-ins) arrives whole. Its scan takes about as
// long as a connection stage's 5 s limit, longer on a slow or busy machine;
// the report must reach the host either way, since the connection is attempted
// only after the scan. ScannerEntry covers a scan of more than 5 s on any machine.
TEST_F(BundlescoutProcess, LargeBundleScanStillDelivers) {
  const std::string big = test_bundle_write(folder_, "big", 3000, 40);
  WsTestHost host;
  const auto result =
      process_run(command({big, "9", std::to_string(host.port()), "t"}), quiet, 120s);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  const auto message = host.wait_message(2s);
  ASSERT_TRUE(message);
  const auto report = nlohmann::json::parse(message->payload);
  EXPECT_EQ(report["Plugins"].size(), 3000u);
  EXPECT_EQ(report["Plugins"][2999]["control_in"], 40);
}

}  // namespace
