#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/hostaudit/audit_system.h"
#include "tests/hostaudit/elf_image.h"
#include "tests/hostaudit/x_server.h"
#include "tests/support/c_compiler.h"
#include "tests/support/silent_listener.h"
#include "tests/support/temp_dir.h"

namespace {

const char kAvx2Warning[] =
    "AVX2 not supported! Use at your own risk. For a build which works on older CPUs, use "
    "Flatpak, the .deb packages or build from source.\n";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A display name that no server answers: the "unix" host keeps Xlib off TCP.
const char kNoServer[] = "unix:59999";

std::string welcome(const std::string& name, const std::string& body) {
  return "Welcome to " + name +
         "!\n\nAll the required software or system features are not installed, and thus the "
         "software cannot run properly.\nMake sure that the following software, features, "
         "configuration and libraries are available on your system: \n \n" +
         body +
         "\n\nIf you do not want to see this message again, run the app with "
         "TESSEL_SKIP_HOSTAUDIT=1 environment variable set.";
}

// The audit as a program, with the processor's answer chosen by the test.
std::vector<std::string> audit(bool has_avx2, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {AUDIT_DRIVER, has_avx2 ? "avx2" : "no-avx2"});
  return arguments;
}

TEST(HostauditEntry, WithoutArgumentExitsOneSilently) {
  ProcessResult result = run_checked({HOSTAUDIT}, {});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

TEST(HostauditEntry, NothingMissingExitsZeroSilently) {
  AuditSystem system;
  system.everything_provide();
  system.tool_add("kdialog", Tool::kSucceeds);
  const std::string host = system.host_build();
  ProcessResult result =
      run_checked(audit(true, {host}), with(system.env(), {{"DISPLAY", kNoServer}}));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(system.calls().empty());
}

// Every tool is offered the whole message in its own argument form, with no
// shell or format between; here each fails, so each is offered it in turn.
TEST(HostauditEntry, EveryToolIsOfferedTheMessageLiterally) {
  // A needed library whose name a shell or a format would rewrite.
  const std::string soname =
      "lib\"dq\" 'sq' $HOME ${PATH} $(id) `id` \\back\\slash {} {0} %s %n ; & | * ?.so.1";
  const struct {
    const char* what;
    bool has_avx2;
    std::string missing_soname;  // a need of the host that is nowhere; "" for none
    std::string body;            // what the welcome text wraps
  } cases[] = {
      {"without AVX2 the warning alone is wrapped", false, "", kAvx2Warning},
      {"shell and format characters reach the tools literally", true, soname,
       soname + ": MISSING LIBRARY!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AuditSystem system;
    system.everything_provide();
    for (const char* tool : {"kdialog", "zenity", "Xdialog"}) system.tool_add(tool, Tool::kFails);
    const std::string host = system.host_build(c.missing_soname);
    const std::string message = welcome("velmor tessel", c.body);
    ProcessResult result = run_checked(audit(c.has_avx2, {host}), system.env());
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, message + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(system.calls(), (std::vector<std::string>{"kdialog", "zenity", "Xdialog"}));
    EXPECT_EQ(system.tool_arguments("kdialog"), (std::vector<std::string>{"--msgbox", message}));
    EXPECT_EQ(system.tool_arguments("zenity"),
              (std::vector<std::string>{"--width=800", "--warning", "--text=" + message}));
    EXPECT_EQ(system.tool_arguments("Xdialog"),
              (std::vector<std::string>{"--smooth", "--msgbox", message, "200", "100"}));
  }
}

TEST(HostauditEntry, DialogToolsAreTriedInOrderUntilOneSucceeds) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Tool>> tools;
    std::vector<std::string> expected_calls;
  };
  const Case cases[] = {
      {"first tool shows it",
       {{"kdialog", Tool::kSucceeds}, {"zenity", Tool::kSucceeds}},
       {"kdialog"}},
      {"a failing tool hands on to the next",
       {{"kdialog", Tool::kFails}, {"zenity", Tool::kSucceeds}, {"Xdialog", Tool::kSucceeds}},
       {"kdialog", "zenity"}},
      // Not startable, killed: both count as failures; the last tool shows it.
      {"unstartable and killed tools",
       {{"kdialog", Tool::kCannotStart}, {"zenity", Tool::kKilled}, {"Xdialog", Tool::kSucceeds}},
       {"zenity", "Xdialog"}},
      // Only the tools that exist are run.
      {"missing tools are skipped", {{"Xdialog", Tool::kSucceeds}}, {"Xdialog"}},
      // No tool succeeds and no display is named: the message stays on stderr.
      {"every tool fails",
       {{"zenity", Tool::kFailsWith255}, {"Xdialog", Tool::kFails}},
       {"zenity", "Xdialog"}},
      {"no tool at all", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AuditSystem system;
    system.everything_provide();
    for (const auto& [name, behaviour] : c.tools) system.tool_add(name, behaviour);
    ProcessResult result = run_checked(audit(false, {system.host_build()}), system.env());
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, welcome("velmor tessel", kAvx2Warning) + "\n");
    EXPECT_EQ(system.calls(), c.expected_calls);
  }
}

TEST(HostauditEntry, OnlyTheExactOptionAfterThePathSuppressesDialogs) {
  struct Case {
    std::vector<std::string> arguments;  // "HOST" stands for the host executable
    bool suppressed;
  };
  const Case cases[] = {
      {{"HOST", "--no-gui"}, true},
      {{"HOST", "other", "--no-gui"}, true},  // other arguments are ignored
      {{"--no-gui"}, false},                  // the first argument is always the path
      {{"HOST", "--NO-GUI"}, false},
      {{"HOST", "--no-gui=1"}, false},
      {{"HOST", "-no-gui"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[1] : c.arguments[0]);
    AuditSystem system;
    system.everything_provide();
    system.tool_add("kdialog", Tool::kSucceeds);
    std::vector<std::string> arguments = c.arguments;
    if (arguments[0] == "HOST") arguments[0] = system.host_build();
    ProcessResult result = run_checked(audit(false, arguments), system.env());
    EXPECT_EQ(result.exit_status, c.suppressed ? 0 : 1);
    EXPECT_NE(result.err.find(welcome("velmor tessel", kAvx2Warning) + "\n"), std::string::npos);
    EXPECT_EQ(system.calls().size(), c.suppressed ? 0u : 1u);
  }
}

TEST(HostauditEntry, EnvironmentNamesTheApplicationAndSuppressesDialogs) {
  struct Case {
    EnvChanges changes;
    std::string name;  // as the first line shows it
    bool suppressed;
  };
  const Case cases[] = {
      {{}, "velmor tessel", false},
      {{{"TESSEL_CUSTOM_APP_APPLICATION_NAME", "Studio {} %s"}}, "Studio {} %s", false},
      // Set but empty still replaces the default name.
      {{{"TESSEL_CUSTOM_APP_APPLICATION_NAME", ""}}, "", false},
      // Any value suppresses, the empty one too.
      {{{"TESSEL_SKIP_HOSTAUDIT", ""}}, "velmor tessel", true},
      {{{"TESSEL_SKIP_HOSTAUDIT", "0"}}, "velmor tessel", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuditSystem system;
    system.everything_provide();
    system.tool_add("kdialog", Tool::kSucceeds);
    ProcessResult result =
        run_checked(audit(false, {system.host_build()}), with(system.env(), c.changes));
    EXPECT_EQ(result.exit_status, c.suppressed ? 0 : 1);
    EXPECT_EQ(result.err, welcome(c.name, kAvx2Warning) + "\n");
    EXPECT_EQ(system.calls().size(), c.suppressed ? 0u : 1u);
  }
}

TEST(HostauditEntry, OwnWindowFollowsTheDisplayVariables) {
  // Accepts and never answers: a launcher's audit must still end.
  const SilentListener silent;
  const std::string silent_display = "127.0.0.1:" + std::to_string(silent.port() - 6000);
  struct Case {
    const char* what;
    EnvChanges changes;  // XDG_RUNTIME_DIR "RUNTIME" stands for a private empty folder
    bool real_libx11;    // or the empty stand-in
    int status;
    std::string err_after_message;
  };
  const Case cases[] = {
      // Wayland wins over X11 and ends the process with its own status: 22
      // without a runtime folder, ENOENT without a socket in it.
      {"wayland without runtime folder",
       {{"WAYLAND_DISPLAY", "wayland-test"}, {"DISPLAY", kNoServer}},
       true,
       22,
       ""},
      {"wayland without socket",
       {{"WAYLAND_DISPLAY", "wayland-test"},
        {"DISPLAY", kNoServer},
        {"XDG_RUNTIME_DIR", "RUNTIME"}},
       true,
       2,
       ""},
      // X11 without a server: silent, and the audit's status stays 1.
      {"x11 without server", {{"DISPLAY", kNoServer}}, true, 1, ""},
      {"x11 server that never answers", {{"DISPLAY", silent_display}}, true, 1, ""},
      // X11 with a stand-in libX11 that lacks everything: reported, status 1.
      {"x11 without usable libX11",
       {{"DISPLAY", ":0"}},
       false,
       1,
       "Could not find symbol XOpenDisplay\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AuditSystem system;
    system.everything_provide();
    if (c.real_libx11) std::filesystem::remove(system.lib() + "/libX11.so.6");
    EnvChanges changes = c.changes;
    TempDir runtime;
    if (changes.count("XDG_RUNTIME_DIR") != 0) changes["XDG_RUNTIME_DIR"] = runtime.path();
    ProcessResult result =
        run_checked(audit(false, {system.host_build()}), with(system.env(), changes));
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.err, welcome("velmor tessel", kAvx2Warning) + "\n" + c.err_after_message);
    EXPECT_EQ(result.out, "");
  }
}

TEST(HostauditEntry, X11WindowShowsTheMessageAndAKeyEndsTheAuditWithOne) {
  XServer server;
  AuditSystem system;
  // The real program and the real libX11; the host needs a library that is nowhere.
  const std::string host = system.host_build("libvelmor-nowhere.so.7");
  EnvChanges env = with(system.env(), {{"DISPLAY", server.name()}, {"LD_LIBRARY_PATH", ""}});
  ChildProcess child({HOSTAUDIT, host}, env);
  Window window = server.window_wait(30);
  ASSERT_NE(window, 0u) << "no 640x480 window appeared";

  // By now the message is on stderr; the window shows the same lines.
  std::string message = child.err();
  ASSERT_EQ(message.compare(0, 25, "Welcome to velmor tessel!"), 0) << message;
  ASSERT_NE(message.find("libvelmor-nowhere.so.7: MISSING LIBRARY!\n"), std::string::npos);
  ASSERT_EQ(message.back(), '\n');
  message.pop_back();
  std::vector<std::string> lines;
  boost::split(lines, message, boost::is_any_of("\n"));
  // The welcome text has lines wider than the window: they go on in the next row.
  ASSERT_TRUE(server.default_font_six_pixels());
  EXPECT_EQ(server.window_settle(window, server.reference_render(XServer::rows_of(lines)), 20), 0)
      << "pixels differ";

  ASSERT_TRUE(server.xdotool({"mousemove", "--sync", "300", "200", "key", "Return"}));
  ProcessResult status = child.wait(std::chrono::seconds(20));
  ASSERT_TRUE(status.finished) << "a key press did not end the audit";
  ASSERT_GE(status.exit_status, 0) << "ended by signal " << status.signal;
  EXPECT_EQ(status.exit_status, 1);
}

// The window is titled with the application's name, and its close button
// ends the audit with the status a key press gives.
TEST(HostauditEntry, X11WindowTitledWithTheApplicationAndClosedByItsButton) {
  struct Case {
    EnvChanges changes;
    std::string title;
  } cases[] = {
      {{}, "velmor tessel"},                                                   // the default name
      {{{"TESSEL_CUSTOM_APP_APPLICATION_NAME", "Studio \xC3\xA9"}}, "Studio \xC3\xA9"},  // its own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    XServer server;
    AuditSystem system;
    const std::string host = system.host_build("libvelmor-nowhere.so.7");
    EnvChanges env = with(system.env(), {{"DISPLAY", server.name()}, {"LD_LIBRARY_PATH", ""}});
    ChildProcess child({HOSTAUDIT, host}, with(env, c.changes));
    Window window = server.window_wait(30);
    ASSERT_NE(window, 0u) << "no 640x480 window appeared";
    EXPECT_EQ(server.window_property(window, "WM_NAME"), c.title);
    server.close_request(window);
    ProcessResult status = child.wait(std::chrono::seconds(20));
    ASSERT_TRUE(status.finished) << "the close button did not end the audit";
    EXPECT_EQ(status.exit_status, 1);
  }
}

TEST(HostauditEntry, LibrariesOfTheExecutablesOwnRunPathAreFound) {
  AuditSystem system;
  system.everything_provide();
  system.tool_add("kdialog", Tool::kSucceeds);
  ProcessResult result = run_checked(audit(true, {system.bundled_host_build(false)}), system.env());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(system.calls().empty());
}

// The library is there: the loader's own words say what is missing below it,
// and no package is advised for it.
TEST(HostauditEntry, APresentLibraryWhoseDependencyIsMissing) {
  AuditSystem system;
  system.everything_provide();
  ProcessResult result =
      run_checked(audit(true, {system.bundled_host_build(true), "--no-gui"}), system.env());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, welcome("velmor tessel",
                                "libvelmor-a.so.1: CANNOT LOAD LIBRARY! libvelmor-dep.so.1: cannot "
                                "open shared object file: No such file or directory\n") +
                            "\n");
}

// A library that prints as it loads and one whose initialiser aborts: the
// audit goes on, its own output stays its own, and the message has the usual
// words for a library that does not load.
TEST(HostauditEntry, LibrariesThatPrintOrAbortAsTheyLoadLeaveTheAuditWhole) {
  AuditSystem system;
  system.everything_provide();
  const TempDir dir;
  dir.write("chatty.c",
            "#include <stdio.h>\n__attribute__((constructor)) static void start(void) "
            "{ puts(\"{not json\"); fflush(stdout); fputs(\"noise\", stderr); }\n");
  dir.write("aborts.c",
            "#include <stdlib.h>\n__attribute__((constructor)) static void start(void) "
            "{ abort(); }\n");
  dir.write("main.c", "int main(void) { return 0; }\n");
  for (const std::string name : {"chatty", "aborts"})
    c_compile({"-shared", "-fPIC", "-Wl,-soname,libvelmor-" + name + ".so.1", "-o",
               system.lib() + "/libvelmor-" + name + ".so.1", dir.file(name + ".c")});
  c_compile({"-o", dir.file("host"), dir.file("main.c"), "-Wl,--no-as-needed",
             system.lib() + "/libvelmor-chatty.so.1", system.lib() + "/libvelmor-aborts.so.1"});
  const std::string kAborted = "its initialiser was killed by SIGABRT";

  ProcessResult json = run_checked(audit(true, {dir.file("host"), "--json"}), system.env());
  EXPECT_EQ(json.exit_status, 1);
  EXPECT_EQ(json.err, "");
  const nlohmann::json report = nlohmann::json::parse(json.out);
  const nlohmann::json& needed = report["needed_libraries"];
  ASSERT_EQ(needed.size(), 3u);
  EXPECT_EQ(needed[0]["loaded"], true);
  EXPECT_EQ(needed[0]["initialiser_failure"], nullptr);
  EXPECT_EQ(needed[1]["name"], "libvelmor-aborts.so.1");
  EXPECT_EQ(needed[1]["loaded"], false);
  EXPECT_EQ(needed[1]["found"], true);
  EXPECT_EQ(needed[1]["error"], kAborted);
  EXPECT_EQ(needed[1]["initialiser_failure"], kAborted);
  EXPECT_EQ(needed[2]["loaded"], true);
  for (const nlohmann::json& library : report["fixed_libraries"])
    EXPECT_EQ(library["loaded"], true) << library;

  ProcessResult text = run_checked(audit(true, {dir.file("host"), "--no-gui"}), system.env());
  EXPECT_EQ(text.exit_status, 0);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, welcome("velmor tessel",
                              "libvelmor-aborts.so.1: CANNOT LOAD LIBRARY! " + kAborted + "\n") +
                          "\n");
}

// The host's process holds the executable, the audit's loading child does
// not: a library that fails there only on what the executable exports loads.
// The referee is the executable itself, started with every reference bound.
TEST(HostauditEntry, SymbolsTheExecutableExportsAreThereForItsLibraries) {
  const char* const kUsesHostData =
      "extern int velmor_host_data;\nint velmor_use(void) { return velmor_host_data - 7; }\n";
  const struct {
    const char* what;
    const char* library;  // the C source of libvelmor-plugin.so.1
    // The executable is linked against it, which makes the linker export
    // what it needs; else against a stand-in that needs nothing, replaced after.
    bool linked_against_it;
    bool loads;
  } cases[] = {
      {"exported by the executable", kUsesHostData, true, true},
      {"defined there but not exported", kUsesHostData, false, false},
      {"one exported, one nowhere",
       "extern int velmor_host_data, velmor_gone_data;\nint* velmor_kept = &velmor_gone_data;\n"
       "int velmor_use(void) { return velmor_host_data - 7; }\n",
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AuditSystem system;
    system.everything_provide();
    const TempDir dir;
    dir.write("plugin.c", c.library);
    dir.write("standin.c", "int velmor_use(void) { return 0; }\n");
    dir.write("main.c",
              "int velmor_host_data = 7;\n"
              "int velmor_use(void);\nint main(void) { return velmor_use(); }\n");
    const std::string library = system.lib() + "/libvelmor-plugin.so.1";
    for (const char* source : {"standin.c", "plugin.c"}) {
      c_compile({"-shared", "-fPIC", "-Wl,-soname,libvelmor-plugin.so.1", "-o", library,
                 dir.file(source)});
      if ((source == std::string("plugin.c")) == c.linked_against_it)
        c_compile(
            {"-o", dir.file("host"), dir.file("main.c"), library, "-Wl,--allow-shlib-undefined"});
    }
    const ProcessResult referee =
        process_run({dir.file("host")}, {{"LD_BIND_NOW", "1"}, {"LD_LIBRARY_PATH", system.lib()}});
    EXPECT_EQ(referee.exit_status == 0, c.loads) << referee.err;

    ProcessResult json = run_checked(audit(true, {dir.file("host"), "--json"}), system.env());
    const nlohmann::json report = nlohmann::json::parse(json.out);
    const nlohmann::json& plugin = report["needed_libraries"].at(0);
    EXPECT_EQ(plugin["name"], "libvelmor-plugin.so.1");
    EXPECT_EQ(plugin["loaded"], c.loads) << plugin;
    EXPECT_EQ(plugin["found"], true);
    EXPECT_EQ(plugin["path"], c.loads ? nlohmann::json(library) : nlohmann::json(nullptr));
    if (!c.loads) {
      EXPECT_EQ(plugin["error"].get<std::string>().rfind(library + ": undefined symbol: ", 0), 0u)
          << plugin["error"];
    }
    EXPECT_EQ(json.exit_status, c.loads ? 0 : 1);
  }
}

// The audit's loading child holds no C++ library of the audit's own, as the
// host's process holds none but its own: what the host's libraries find is
// what they find there. The referee is the executable itself, started with
// every reference bound.
TEST(HostauditEntry, TheAuditsOwnCxxLibraryIsNotTheHosts) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer build loads the system's C++ library itself";
  const struct {
    const char* what;
    // The source of the host's own lib/libstdc++.so.6 (nullptr: none), and
    // of lib/libvelmor-a.so.1, which needs it when there is one.
    const char* cxx_library;
    const char* library;
    bool loads;
  } cases[] = {
      // The system's copy, were it loaded first, would answer for the name.
      {"the host's own C++ library, newer than the system's",
       "int velmor_newer(void) { return 0; }\n",
       "int velmor_newer(void);\nint velmor_a(void) { return velmor_newer(); }\n", true},
      // A C host: nothing in its process defines it.
      {"a library that uses the C++ library without needing it", nullptr,
       "extern char _ZSt4cout[];\nchar* velmor_kept = _ZSt4cout;\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AuditSystem system;
    system.everything_provide();
    const TempDir dir;
    std::filesystem::create_directories(dir.path() / "lib");
    dir.write("newer.map", "GLIBCXX_3.4.99 { global: velmor_newer; local: *; };\n");
    dir.write("a.c", c.library);
    dir.write("main.c", "int main(void) { return 0; }\n");
    std::vector<std::string> needs;  // the host's, in order
    if (c.cxx_library) {
      dir.write("cxx.c", c.cxx_library);
      c_compile({"-shared", "-fPIC", "-Wl,-soname,libstdc++.so.6", "-Wl,--version-script=newer.map",
                 "-o", "lib/libstdc++.so.6", "cxx.c"},
                dir.path());
      needs.push_back("lib/libstdc++.so.6");
    }
    std::vector<std::string> library = {
        "-shared", "-fPIC", "-Wl,-soname,libvelmor-a.so.1", "-o", "lib/libvelmor-a.so.1", "a.c"};
    library.insert(library.end(), needs.begin(), needs.end());
    c_compile(library, dir.path());
    needs.push_back("lib/libvelmor-a.so.1");
    std::vector<std::string> host = {
        "-o", "host", "main.c",
        "-Wl,--no-as-needed,--allow-shlib-undefined,--enable-new-dtags,-rpath,$ORIGIN/lib"};
    host.insert(host.end(), needs.begin(), needs.end());
    c_compile(host, dir.path());
    const ProcessResult referee = process_run({dir.file("host")}, {{"LD_BIND_NOW", "1"}});
    EXPECT_EQ(referee.exit_status == 0, c.loads) << referee.err;

    for (const std::vector<std::string>& program :
         {std::vector<std::string>{HOSTAUDIT, dir.file("host"), "--json"},
          audit(true, {dir.file("host"), "--json"})}) {
      SCOPED_TRACE(program[0]);
      const ProcessResult json = run_checked(program, system.env());
      const nlohmann::json needed = nlohmann::json::parse(json.out)["needed_libraries"];
      ASSERT_EQ(needed.size(), needs.size() + 1);  // and the C library
      if (c.cxx_library) {
        EXPECT_EQ(needed[0]["path"], dir.file("lib/libstdc++.so.6"));
      }
      const nlohmann::json& a = needed[needs.size() - 1];
      EXPECT_EQ(a["name"], "libvelmor-a.so.1");
      EXPECT_EQ(a["loaded"], c.loads) << a;
      EXPECT_EQ(a["error"], c.loads ? nlohmann::json(nullptr)
                                    : nlohmann::json(dir.file("lib/libvelmor-a.so.1") +
                                                     ": undefined symbol: _ZSt4cout"));
    }
  }
}

// An executable that cannot be read has its line on standard error ahead of
// the message, and the fixed checks still run; with nothing else missing,
// the line alone.
TEST(HostauditEntry, AnUnreadableExecutableHasItsLineAheadOfTheMessage) {
  const TempDir dir;
  const std::string host = dir.write("script", "#!/bin/sh\n");
  const std::string line = host + " is not a readable, valid 64-bit ELF file\n";
  for (const bool has_avx2 : {true, false}) {
    SCOPED_TRACE(has_avx2);
    AuditSystem system;
    system.everything_provide();
    ProcessResult result = run_checked(audit(has_avx2, {host, "--no-gui"}), system.env());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, has_avx2 ? line : line + welcome("velmor tessel", kAvx2Warning) + "\n");
  }
}

// The real weston finds its private library through its RUNPATH alone.
TEST(HostauditEntry, RealWestonThroughItsRunPath) {
  ASSERT_TRUE(file_exists("/usr/bin/weston"));
  // Weston's libraries keep allocations that a leak checker counts as lost
  // once the audit has unloaded them again.
  const EnvChanges env = {{"LD_LIBRARY_PATH", std::nullopt}, {"ASAN_OPTIONS", "detect_leaks=0"}};
  ProcessResult text = run_checked({HOSTAUDIT, "/usr/bin/weston", "--no-gui"}, env);
  EXPECT_EQ(text.exit_status, 0);
  EXPECT_EQ(text.err.find("libexec_weston"), std::string::npos) << text.err;

  ProcessResult result = run_checked({HOSTAUDIT, "/usr/bin/weston", "--json"}, env);
  const nlohmann::json report = nlohmann::json::parse(result.out);
  EXPECT_EQ(report["executable"]["runpath"], "/usr/lib/x86_64-linux-gnu/weston");
  const nlohmann::json& first = report["needed_libraries"].at(0);
  EXPECT_EQ(first["name"], "libexec_weston.so.0");
  EXPECT_EQ(first["loaded"], true);
  EXPECT_EQ(first["found_through"], "RUNPATH");
  EXPECT_EQ(first["path"], "/usr/lib/x86_64-linux-gnu/weston/libexec_weston.so.0");
}

TEST(HostauditEntryJson, NothingMissing) {
  AuditSystem system;
  system.everything_provide();
  system.tool_add("kdialog", Tool::kSucceeds);
  const std::string host = system.bundled_host_build(false);
  // --no-gui beside it changes nothing; a display would not be used.
  ProcessResult result = run_checked(audit(true, {host, "--no-gui", "--json"}),
                                     with(system.env(), {{"DISPLAY", kNoServer}}));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(system.calls().empty());
  const nlohmann::json report = nlohmann::json::parse(result.out);
  EXPECT_EQ(report["executable"], nlohmann::json({{"path", host},
                                                  {"readable", true},
                                                  {"problem", nullptr},
                                                  {"runpath", "$ORIGIN/lib"},
                                                  {"rpath", nullptr}}));
  EXPECT_EQ(report["avx2"], true);
  EXPECT_TRUE(report["distribution"]["family"].is_number_integer());
  EXPECT_TRUE(report["distribution"]["name"].is_string());
  const nlohmann::json& needed = report["needed_libraries"];
  ASSERT_EQ(needed.size(), 2u);
  EXPECT_EQ(needed[0]["name"], "libvelmor-a.so.1");
  EXPECT_EQ(needed[0]["found_through"], "RUNPATH");
  EXPECT_EQ(needed[0]["path"], system.at("app/lib/libvelmor-a.so.1"));
  EXPECT_EQ(needed[0]["error"], nullptr);
  EXPECT_EQ(needed[1]["name"], "libc.so.6");
  EXPECT_EQ(needed[1]["found_through"], "search");
  const nlohmann::json& fixed = report["fixed_libraries"];
  ASSERT_EQ(fixed.size(), 12u);
  EXPECT_EQ(fixed[6]["name"],
            "libasound.so.2|libjack.so.0|libjack.so.1|libjack.so.2|libpipewire-0.3.so.0");
  EXPECT_EQ(fixed[6]["path"], system.lib() + "/libasound.so.2");
  for (const nlohmann::json& library : fixed) EXPECT_EQ(library["loaded"], true) << library;
  const nlohmann::json& programs = report["programs"];
  ASSERT_EQ(programs.size(), 3u);
  // The package depends on this machine's distribution: the report test
  // checks packages on fixed families.
  nlohmann::json dbus = programs[1];
  dbus.erase("package");
  EXPECT_EQ(dbus, nlohmann::json({{"name", "dbus-broker|dbus-daemon"},
                                  {"found", true},
                                  {"path", system.bin() + "/dbus-daemon"}}));
  EXPECT_EQ(report["install_commands"], nlohmann::json::array());
}

TEST(HostauditEntryJson, SomethingMissingGivesOne) {
  const struct {
    const char* what;
    bool has_avx2;
    bool deleted_dependency;
    bool program_removed;
  } cases[] = {
      {"no AVX2", false, false, false},
      {"a library that does not load", true, true, false},
      {"a missing program", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AuditSystem system;
    system.everything_provide();
    if (c.program_removed) std::filesystem::remove(system.bin() + "/jackd");
    ProcessResult result =
        run_checked(audit(c.has_avx2, {system.bundled_host_build(c.deleted_dependency), "--json"}),
                    system.env());
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "");
    const nlohmann::json report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["avx2"], c.has_avx2);
    const nlohmann::json& a = report["needed_libraries"][0];
    EXPECT_EQ(a["loaded"], !c.deleted_dependency);
    EXPECT_EQ(a["found"], true);
    if (c.deleted_dependency) {
      EXPECT_EQ(a["error"],
                "libvelmor-dep.so.1: cannot open shared object file: No such file or directory");
    }
    EXPECT_EQ(report["programs"][2]["found"], !c.program_removed);
  }
}

TEST(HostauditEntryJson, UnreadableExecutableGivesTwoWithTheReason) {
  AuditSystem system;
  system.everything_provide();
  TempDir dir;
  std::string elf32(64, '\0');
  elf32.replace(0, 5,
                "\x7F"
                "ELF\x01");
  std::string big_endian(64, '\0');
  big_endian.replace(0, 6,
                     "\x7F"
                     "ELF\x02\x02");
  std::string cut(64, '\0');
  cut.replace(0, 6,
              "\x7F"
              "ELF\x02\x01");
  cut[32] = 64;  // e_phoff
  cut[56] = 4;   // e_phnum: four program headers past the end
  const struct {
    std::string path;
    const char* problem;
  } cases[] = {
      {dir.file("absent"), "missing"},
      {dir.path().string(), "directory"},
      {dir.write("script", "#!/bin/sh\n"), "not ELF"},
      {dir.write("elf32", elf32), "32-bit"},
      {dir.write("msb", big_endian), "not little-endian"},
      {dir.write("cut", cut), "cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    ProcessResult result = run_checked(audit(true, {c.path, "--json"}), system.env());
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err, "");
    const nlohmann::json report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["executable"]["readable"], false);
    EXPECT_EQ(report["executable"]["problem"], c.problem);
    EXPECT_EQ(report["needed_libraries"], nlohmann::json::array());
    EXPECT_EQ(report["fixed_libraries"].size(), 12u);
  }
}

// A document that cannot be written is no answer: it says so, in the
// program's own voice, with the status of an audit that could not be done.
TEST(HostauditEntryJson, OutputThatCannotBeWrittenGivesTwoAndSaysWhy) {
  AuditSystem system;
  system.everything_provide();
  std::vector<std::string> argv = audit(true, {system.host_build(), "--json"});
  argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full"});
  ProcessResult result = run_checked(argv, system.env());
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.err, "hostaudit: write error: No space left on device\n");
}

// Names are bytes: what is not UTF-8 still gives a document a strict parser takes.
TEST(HostauditEntryJson, BytesThatAreNotUtf8) {
  AuditSystem system;
  system.everything_provide();
  const std::string host = system.host_build("libvelmor-\xFF\xC3(\"\\\n.so.1");
  ProcessResult result = run_checked(audit(true, {host, "--json"}), system.env());
  EXPECT_EQ(result.exit_status, 1);
  nlohmann::json report;
  ASSERT_NO_THROW(report = nlohmann::json::parse(result.out)) << result.out;
  EXPECT_EQ(report["needed_libraries"][0]["name"],
            "libvelmor-\xEF\xBF\xBD\xEF\xBF\xBD(\"\\\n.so.1");
  EXPECT_EQ(report["needed_libraries"][0]["found"], false);
}

// An executable of under 100 KB that names one 24 000-byte text 3 000 times,
// each time from the next byte on: the audit's output (about 67 MB) is more
// than the whole address space it is given, so it must be written out as it is
// made, from names that share the file's bytes, and still list every name.
TEST(HostauditEntryHostile, ManyLongNamesFitInMemoryInProportionToTheFile) {
  if (kSanitized) GTEST_SKIP() << "a sanitized program cannot run under an address-space limit";
  constexpr std::size_t kNames = 3000;
  constexpr std::size_t kLength = 24000;
  std::vector<DynamicEntry> entries = {{DT_STRTAB, kStrtabHere}};
  for (std::size_t i = 0; i < kNames; ++i) entries.push_back({DT_NEEDED, 1 + i});
  entries.push_back({DT_NULL, 0});
  AuditSystem system;
  system.everything_provide();
  const std::string host = system.at("host");
  file_write(host, make_elf_image(entries, '\0' + std::string(kLength, 'x') + '\0'));
  const std::string limited = "ulimit -v 49152 && exec \"$0\" \"$@\"";
  // Each name is longer than any file's, so none is handed to the loader.
  ProcessResult message =
      run_checked({"/bin/sh", "-c", limited, AUDIT_DRIVER, "avx2", host, "--no-gui"}, system.env());
  EXPECT_EQ(message.exit_status, 0) << message.err.substr(0, 200);
  std::string body;
  for (std::size_t i = 0; i < kNames; ++i)
    body += std::string(kLength - i, 'x') + ": MISSING LIBRARY!\n";
  EXPECT_TRUE(message.err == welcome("velmor tessel", body) + "\n")
      << message.err.size() << " bytes, not " << welcome("velmor tessel", body).size() + 1;
  message = {};
  body.clear();

  const ProcessResult document =
      run_checked({"/bin/sh", "-c", limited, AUDIT_DRIVER, "avx2", host, "--json"}, system.env());
  EXPECT_EQ(document.exit_status, 1) << document.err;
  nlohmann::json report;
  ASSERT_NO_THROW(report = nlohmann::json::parse(document.out)) << document.out.size() << " bytes";
  const nlohmann::json& needed = report["needed_libraries"];
  ASSERT_EQ(needed.size(), kNames);
  for (std::size_t i = 0; i < kNames; ++i)
    ASSERT_EQ(needed[i]["name"], std::string(kLength - i, 'x')) << i;
  EXPECT_EQ(needed[kNames - 1]["error"], "cannot open shared object file: File name too long");
}

}  // namespace
