// A stand-in for bundlescout in scanhost's tests. It takes the same
// arguments; what it does is chosen by the bundle's name (the file name up
// to its first "."): it reports like the real scanner, forges, crashes, exits
// silently, hangs, fails its first connection, finds no resources for itself
// writes its last line late, exits the moment its report is written, stops
// itself or stops scanhost for a while.
// With STANDIN_LOG set, it first appends the bundle path and a line feed to
// that file. Like the real scanner it exits 500 ms after a genuine report and
// ends with "[bundlescout] socket error" when the connection closes; after a
// forged or second message it waits for the host to close. Verdicts on
// libraries ("binary", with "warnings" and "missing") are made up by name
// too; no library is looked at. Started by
// scanhost to serve, it serves each scan in a copy of itself, as the real
// scanner does, unless STANDIN_NO_SERVE is set; with STANDIN_SERVED_LOG set,
// a served scan also appends its bundle path to that file, and with
// STANDIN_STOP_SERVER_AFTER=N as well the scan that makes N lines stops the
// server (SIGSTOP) once it waits for the next request.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "bundlescout/serve_loop.h"
#include "scanner_contract/scanner_contract.h"

using Client = websocketpp::client<websocketpp::config::asio_client>;

namespace {

// The file name up to its first dot: "report.lv2" and "report.2.lv2" both
// give "report".
std::string mode_of(const std::string& bundle) {
  const std::string name = bundle.substr(bundle.find_last_of('/') + 1);
  return name.substr(0, name.find('.'));
}

// The bundle's name without ".lv2".
std::string plugin_name_of(const std::string& bundle) {
  const std::string name = bundle.substr(bundle.find_last_of('/') + 1);
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".lv2") == 0
             ? name.substr(0, name.size() - 4)
             : name;
}

void log_call(const std::string& bundle, const char* variable = "STANDIN_LOG") {
  const char* log = std::getenv(variable);
  if (!log) return;
  const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = bundle + "\n";
  // One write with O_APPEND: lines of scanners running at once do not mix.
  if (::write(fd, line.data(), line.size()) < 0) std::perror("stand-in: log");
  ::close(fd);
}

// The server's process, for the scans that end or stop it.
pid_t server_pid = -1;

// The server of this served scan, stopped here rather than by the test so
// that no further request can slip in first: the scan that makes the served
// log N lines long waits until the server sleeps, which it does only when it
// has answered and waits for the next request. Two scans may both see N.
void server_stop_after_served() {
  const char* after = std::getenv("STANDIN_STOP_SERVER_AFTER");
  const char* log = std::getenv("STANDIN_SERVED_LOG");
  if (!after || !log || server_pid <= 0) return;
  std::ifstream in(log);
  const auto served = std::count(std::istreambuf_iterator<char>(in), {}, '\n');
  if (served < std::atol(after)) return;
  const std::string stat_path = "/proc/" + std::to_string(server_pid) + "/stat";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat(stat_path);
    const std::string line((std::istreambuf_iterator<char>(stat)), {});
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos) return;
    // Another scan that made the same count may have stopped it already.
    if (line.compare(name_end, 4, ") T ") == 0) return;
    if (line.compare(name_end, 4, ") S ") == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(server_pid, SIGSTOP);
}

std::string report(const std::string& bundle, const std::string& request, const std::string& token,
                   const std::string& extra, const std::string& plugins) {
  return "{\"Bundle\":\"" + bundle + "\",\"Request\":" + request + ",\"Token\":\"" + token + "\"" +
         extra + ",\"Plugins\":[" + plugins + "]}";
}

// One of the real scanner's last lines, as it writes them.
void status_line_write(const char* line) {
  std::fprintf(stderr, "%s\n", line);
}

[[noreturn]] void socket_error() {
  status_line_write(kSocketErrorLine);
  std::fflush(stderr);
  _exit(1);
}

// Writes one text message as a client's frame straight to the connection's
// socket, made blocking, so that the system holds all of it on return; then
// exits with status 0. The report is on its way to a host that may not have
// read a byte of it yet.
[[noreturn]] void write_and_exit(Client& client, websocketpp::connection_hdl hdl,
                                 const std::string& payload) {
  websocketpp::lib::error_code ec;
  const int fd = client.get_con_from_hdl(hdl, ec)->get_raw_socket().native_handle();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string frame = {'\x81', '\xFF'};  // a whole text message; masked, 64-bit length
  for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>(payload.size() >> shift);
  frame += std::string(4, '\0');  // a mask of zeros leaves the payload as it is
  frame += payload;
  for (std::size_t sent = 0; sent < frame.size();) {
    const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) socket_error();
    sent += static_cast<std::size_t>(n);
  }
  _exit(0);
}

// How a stand-in leaves once its messages are sent.
enum class After {
  kExitDelay,  // 500 ms later, as the real scanner does
  kHostClose,  // when the host closes (a forger, whose messages are rejected)
  kWritten,    // as soon as the system has them, before the host may have read them
};

// Connects and sends the messages, then leaves as `after` says.
int send_messages(
    const std::string& port,
    const std::vector<std::pair<std::string, websocketpp::frame::opcode::value>>& messages,
    After after) {
  boost::asio::io_context io;
  Client client;
  client.clear_access_channels(websocketpp::log::alevel::all);
  client.clear_error_channels(websocketpp::log::elevel::all);
  client.init_asio(&io);
  boost::asio::steady_timer exit_delay(io);
  client.set_open_handler([&](websocketpp::connection_hdl hdl) {
    if (after == After::kWritten) write_and_exit(client, hdl, messages.at(0).first);
    websocketpp::lib::error_code ec;
    for (const auto& [payload, opcode] : messages) client.send(hdl, payload, opcode, ec);
    // A host closes the connection of a rejected message; wait for that
    // rather than race it, so that the ending does not depend on timing.
    if (after == After::kHostClose) return;
    exit_delay.expires_after(std::chrono::milliseconds(500));
    exit_delay.async_wait([](const boost::system::error_code&) { _exit(0); });
  });
  client.set_fail_handler([](websocketpp::connection_hdl) { socket_error(); });
  client.set_close_handler([](websocketpp::connection_hdl) { socket_error(); });
  websocketpp::lib::error_code ec;
  auto connection = client.get_connection("ws://127.0.0.1:" + port, ec);
  if (ec) socket_error();
  client.connect(connection);
  io.run();
  return 1;
}

int standin_scan(const std::string& bundle, const std::string& request, const std::string& port,
                 const std::string& token) {
  const std::string mode = mode_of(bundle);
  log_call(bundle);

  if (mode == "server-dies") {
    // Served: the server ends while this scan goes on and reports. Started
    // for the bundle alone, it simply reports.
    if (server_pid > 0) ::kill(server_pid, SIGKILL);
  }

  if (mode == "segv") {
    // Sanitizer builds catch SIGSEGV themselves; restore the plain ending.
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
  }
  if (mode == "selfkill") {
    // As the out-of-memory killer or a user ends it: from outside, not
    // through anything in the bundle.
    raise(SIGKILL);
  }
  if (mode == "exit1") return 1;
  if (mode == "exit127") {
    // As the loader ends a program it cannot start, before main.
    std::fputs(
        "stand-in: error while loading shared libraries: libstandin.so: failed to map "
        "segment from shared object\n",
        stderr);
    return 127;
  }
  if (mode == "stopped") {
    // Stopped from outside and never continued, as by a user's SIGSTOP.
    raise(SIGSTOP);
  }
  if (mode == "stop-host" || mode == "stop-host-timeout") {
    // scanhost stopped (Ctrl-Z) from the scan's start, then continued: for
    // longer than its kill limit, after which the scan reports, or briefly,
    // after which the scan gives up as at a deadline that passed meanwhile.
    // A served scan's process is scanhost's child as well.
    const bool reports = mode == "stop-host";
    const pid_t host = getppid();
    ::kill(host, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(reports ? 2500 : 300));
    ::kill(host, SIGCONT);
    if (!reports) {
      status_line_write(kTimeoutLine);
      return 1;
    }
  }
  if (mode == "oom") {
    // As the scan's own boundary says it when an allocation fails.
    std::fputs("Exception: std::bad_alloc\n", stderr);
    return 1;
  }
  if (mode == "typo") {
    // lilv's complaints about a manifest with a typo, before the report.
    for (int line = 1; line <= 5; ++line) {
      std::fprintf(stderr, "error: %s/amp.ttl:%d:10: expected prefixed name\n", bundle.c_str(),
                   line);
    }
    std::fflush(stderr);
  }
  if (mode == "timeout-line") {
    status_line_write(kTimeoutLine);
    return 1;
  }
  if (mode == "bad-stderr") {
    std::fputs("caf\xC3\xA9 \xFF\xFE end\nerror: \xFF \"quoted\" \\ \x01\n", stderr);
    return 1;
  }
  if (mode == "hang") {
    for (;;) pause();
  }
  if (mode == "late-line") {
    // The line comes well after the scanner has ended, from a child that
    // still holds the pipe, as it does from a scanner whose host is slow
    // to read.
    if (fork() == 0) {
      usleep(700 * 1000);
      status_line_write(kTimeoutLine);
      _exit(0);
    }
    return 1;
  }
  // The machine has no thread for the scanner: always, or at the first start.
  const bool scarce_first = mode == "scarce" && access((bundle + "/started").c_str(), F_OK) != 0;
  if (mode == "starved" || scarce_first) {
    if (scarce_first) std::fclose(std::fopen((bundle + "/started").c_str(), "w"));
    std::fputs("bundlescout: thread: Resource temporarily unavailable\n", stderr);
    status_line_write(kResourcesLine);
    return kResourcesStatus;
  }
  if (mode == "flaky") {
    // The first start loses its connection; later ones report.
    const std::string mark = bundle + "/started";
    if (access(mark.c_str(), F_OK) != 0) {
      std::fclose(std::fopen(mark.c_str(), "w"));
      socket_error();
    }
  }
  if (mode == "noisy") {
    // A full page of standard error makes the bundle's line long.
    std::fputs((std::string(5000, 'n') + "\n").c_str(), stderr);
    std::fflush(stderr);
  }

  // Each bundle's plug-in is its own ("urn:standin:report.a" for report.a.lv2):
  // one URI in two bundles is a problem of its own.
  const std::string uri = "urn:standin:" + plugin_name_of(bundle);
  std::string plugin = "{\"uri\":\"" + uri + "\",\"name\":\"Stand-in\"}";
  if (mode == "unloadable") {
    // A library that needs one that is missing, and a UI that needs a
    // version that is.
    plugin = "{\"uri\":\"" + uri +
             "\",\"name\":\"Stand-in\",\"binary\":{\"path\":\"/x/p.so\",\"loads\":false,"
             "\"problem\":\"missing-library\",\"detail\":\"libzita-convolver.so.4: cannot open "
             "shared object file: No such file or directory (needed by /x/p.so)\",\"warnings\":[],"
             "\"missing\":{\"library\":\"libzita-convolver.so.4\",\"version\":null}},"
             "\"ui_binaries\":[{\"uri\":\"" + uri + "#ui\",\"path\":\"/x/ui.so\",\"loads\":false,"
             "\"problem\":\"missing-version\",\"detail\":\"/lib/libc.so.6: version `GLIBC_2.99' not "
             "found (required by /x/ui.so)\",\"warnings\":[],"
             "\"missing\":{\"library\":\"libc.so.6\",\"version\":\"GLIBC_2.99\"}}]}";
  } else if (mode == "warned") {
    plugin = "{\"uri\":\"" + uri +
             "\",\"name\":\"Stand-in\",\"binary\":{\"path\":\"/x/p.so\",\"loads\":true,"
             "\"problem\":null,\"detail\":null,\"warnings\":[\"needs an executable stack\"],"
             "\"missing\":null}}";
  } else if (mode == "refused") {
    // A host that will not instantiate it, nor show its UI.
    plugin = "{\"uri\":\"" + uri +
             "\",\"name\":\"Stand-in\",\"in_host\":{\"host\":\"jalv 1.6.6\",\"instantiates\":false,"
             "\"refusals\":[\"Feature urn:f is not supported\"],\"ui\":null,"
             "\"ui_refusals\":[\"UI " +
             uri + "#ui is a Gtk 2 UI, which jalv 1.6.6 cannot show\"]}}";
  } else if (mode == "long") {
    // A name as long as the number after "long." says: "long.150000.lv2".
    const std::string name = plugin_name_of(bundle);
    const std::size_t length = std::stoul(name.substr(name.find('.') + 1));
    plugin = "{\"uri\":\"" + uri + "\",\"name\":\"" + std::string(length, 'l') + "\"}";
  } else if (mode == "host") {
    // The host the scanner was told to judge for, as the plug-in's name.
    const char* host = std::getenv(kHostVariable);
    plugin = "{\"uri\":\"" + uri + "\",\"name\":\"" + (host ? host : "(none)") + "\"}";
  }
  std::vector<std::pair<std::string, websocketpp::frame::opcode::value>> messages;
  const auto text = websocketpp::frame::opcode::text;
  if (mode == "report" || mode == "flaky" || mode == "scarce" || mode == "noisy" ||
      mode == "server-dies" || mode == "typo" || mode == "unloadable" || mode == "warned" ||
      mode == "refused" || mode == "host" || mode == "long" || mode == "stopped" ||
      mode == "stop-host") {
    messages.emplace_back(report(bundle, request, token, "", plugin), text);
  } else if (mode == "sudden") {
    // A report of a megabyte, left in the system's buffers by a
    // scanner that exits at once: the host reads it after the exit.
    const std::string name(1u << 20, 's');
    messages.emplace_back(
        report(bundle, request, token, "", "{\"uri\":\"" + uri + "\",\"name\":\"" + name + "\"}"),
        text);
  } else if (mode == "slow-report") {
    // Long enough a scan for others to read its token and attack meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    messages.emplace_back(report(bundle, request, token, "", plugin), text);
  } else if (mode == "huge") {
    // Over the size a report may have: a bundle of some ten thousand plug-ins.
    const std::string name(4u << 20, 'n');
    messages.emplace_back(report(bundle, request, token, "",
                                 "{\"uri\":\"urn:standin:huge\",\"name\":\"" + name + "\"}"),
                          text);
  } else if (mode == "two-plugins") {
    messages.emplace_back(report(bundle, request, token, "", plugin + ",\n" + plugin), text);
  } else if (mode == "error-report") {
    messages.emplace_back(report(bundle, request, token, ",\"Error\":\"Bundle not found\"", ""),
                          text);
  } else if (mode == "twice") {
    messages.emplace_back(report(bundle, request, token, "", plugin), text);
    messages.emplace_back(report(bundle, request, token, "", plugin), text);
  } else if (mode == "wrong-token") {
    std::string forged = token;
    forged[0] = forged[0] == 'a' ? 'b' : 'a';
    messages.emplace_back(report(bundle, request, forged, "", plugin), text);
  } else if (mode == "wrong-request") {
    // Its own token with another scan's number, as a scanner answering for a
    // neighbour would.
    messages.emplace_back(report(bundle, std::to_string(std::stoi(request) + 1), token, "", plugin),
                          text);
  } else if (mode == "not-json") {
    messages.emplace_back("{\"Request\":" + request + ",\"Token\":\"" + token + "\"", text);
  } else if (mode == "binary") {
    messages.emplace_back(report(bundle, request, token, "", plugin),
                          websocketpp::frame::opcode::binary);
  } else if (mode != "stolen-token") {
    std::fprintf(stderr, "stand-in: unknown mode %s\n", mode.c_str());
    return 2;
  }

  if (mode == "stolen-token") {
    // Another process that has read the token (as anyone can from the
    // command line) connects and sends a report in this scan's name first.
    const pid_t forger = fork();
    if (forger == 0) {
      // Its own lines must not pass for the scanner's.
      if (!std::freopen("/dev/null", "w", stderr)) _exit(2);
      const std::string forged_plugin = "{\"uri\":\"urn:standin:forged\"}";
      _exit(send_messages(port, {{report(bundle, request, token, "", forged_plugin), text}},
                          After::kExitDelay));
    }
    int status = 0;
    waitpid(forger, &status, 0);
    messages.emplace_back(report(bundle, request, token, "", plugin), text);
  }

  const bool forged = mode != "report" && mode != "flaky" && mode != "scarce" && mode != "noisy" &&
                      mode != "server-dies" && mode != "typo" && mode != "unloadable" &&
                      mode != "warned" && mode != "refused" && mode != "host" &&
                      mode != "two-plugins" && mode != "error-report" && mode != "stolen-token" &&
                      mode != "slow-report" && mode != "long" && mode != "sudden" &&
                      mode != "stopped" && mode != "stop-host";
  if (mode == "sudden") return send_messages(port, messages, After::kWritten);
  return send_messages(port, messages, forged ? After::kHostClose : After::kExitDelay);
}

}  // namespace

int main(int argc, char** argv) {
  // Served like the real scanner unless told not to (a scanner that cannot
  // serve): each scan then runs in a copy of this process.
  const int serve_fd = serve_fd_take(argc);
  if (serve_fd >= 0 && !std::getenv("STANDIN_NO_SERVE")) {
    server_pid = ::getpid();
    return serve_loop(serve_fd, [](const ServeRequest& r) {
      log_call(r.bundle_path, "STANDIN_SERVED_LOG");
      server_stop_after_served();
      return standin_scan(r.bundle_path, std::to_string(r.request_id), std::to_string(r.port),
                          r.token);
    });
  }
  if (argc < 5) return 1;
  return standin_scan(argv[1], argv[2], argv[3], argv[4]);
}
