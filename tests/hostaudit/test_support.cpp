/*
 * Gives tests temporary folders, small file helpers and child processes with captured output.
 * process_run joins them: it starts a ChildProcess that writes into a TempDir, waits for it, then
 * reads both files back, and compile_c runs the C compiler through it. A child is reaped once, and
 * status_ records that, so running, wait_for and the destructor all consult it before they touch
 * the process id.
 */
#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

TempDir::TempDir() {
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char pattern[] = "/tmp/hostaudit-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failed removal there instead of throwing from the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void file_write(const std::string& path, const std::string& content, bool executable) {
  // The unnamed stream is closed at the end of this statement, so the content is written out
  // before the mode changes.
  std::ofstream(path, std::ios::binary) << content;
  if (executable) chmod(path.c_str(), 0755);
}

std::string file_read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool file_exists(const std::string& path) {
  // access follows links, so a link whose target is gone counts as absent.
  return access(path.c_str(), F_OK) == 0;
}

namespace {

// Every variable named in the changes is dropped first, then those with a value are added. A
// replaced variable therefore appears once, and one set to nullopt not at all.
std::vector<std::string> environment_build(const EnvChanges& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    if (changes.count(text.substr(0, text.find('='))) == 0) result.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) result.push_back(name + "=" + *value);
  }
  return result;
}

// The pointers lead into the given strings, which must outlive the result and stay unchanged. The
// null at the end marks the end of the list for posix_spawnp.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env,
                           const std::string& out_path, const std::string& err_path) {
  std::vector<std::string> arguments = argv;
  std::vector<std::string> environment = environment_build(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // The two pointer lists are temporaries that live until this call has returned. The error is the
  // return value, not errno.
  int error = posix_spawnp(&pid_, arguments[0].c_str(), &actions, nullptr,
                           pointers(arguments).data(), pointers(environment).data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(error));
}

ChildProcess::~ChildProcess() {
  // Once the child has been reaped its process id may belong to another process, so only an
  // unreaped one is killed.
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool ChildProcess::running() {
  if (status_) return false;
  int status = 0;
  // A successful waitpid reaps the child and cannot be repeated, so the status is kept for later
  // calls.
  if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return !status_;
}

std::optional<int> ChildProcess::wait_for(double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      // Any value here marks the child as reaped, which keeps the destructor from killing or
      // waiting again.
      status_ = -1;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

ProcessResult process_run(const std::vector<std::string>& argv, const EnvChanges& env) {
  TempDir output;
  ProcessResult result;
  std::optional<int> status;
  {
    // The child ends within this block, while the folder outside it lives on until the output has
    // been read.
    ChildProcess child(argv, env, output.file("out"), output.file("err"));
    status = child.wait_for(60);
  }
  EXPECT_TRUE(status.has_value()) << argv[0] << " did not end within 60 s";
  if (status && WIFEXITED(*status)) result.exit_status = WEXITSTATUS(*status);
  result.out = file_read(output.file("out"));
  result.err = file_read(output.file("err"));
  return result;
}

void compile_c(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{C_COMPILER};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // The compiler must not inherit a sanitizer runtime from the test process.
  ProcessResult result = process_run(argv, {{"LD_PRELOAD", std::nullopt}});
  // A failed ASSERT_EQ leaves only this function; the caller goes on.
  ASSERT_EQ(result.exit_status, 0) << result.err;
}
