/*
 * Runs a child process for a test, with its output in files that can be read while it still runs.
 * running is the one place that notices a natural end; wait and wait_output both poll through it,
 * and it records the status and end time that later calls reuse. wait also kills a child that
 * outlasts its timeout, whereas wait_output leaves it running.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

std::vector<std::string> environment_build(const EnvChanges& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // Inherited variables named in changes are dropped here, whether they are to be replaced or
    // removed; the loop below adds back only those with a value. This way no name appears twice.
    if (changes.count(text.substr(0, text.find('='))) == 0) result.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) result.push_back(name + "=" + *value);
  }
  return result;
}

// The result points into texts, so texts must outlive it and stay unchanged; the closing null
// marks the end for the spawn call.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvChanges& environment,
                           const std::string& folder) {
  if (argv.empty()) throw std::invalid_argument("no program to start");
  std::vector<std::string> arguments = argv;
  std::vector<std::string> variables = environment_build(environment);
  const std::string out_path = files_.file("out");
  const std::string err_path = files_.file("err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // File actions run in order, so the output files are opened before the child changes folder. The
  // test process keeps its own folder.
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  started_ = std::chrono::steady_clock::now();
  // The two temporary pointer arrays live until the end of this full expression, which covers the
  // call.
  const int error = posix_spawnp(&pid_, arguments[0].c_str(), &actions, nullptr,
                                 pointers(arguments).data(), pointers(variables).data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(error));
}

// files_ is destroyed after this body, so the child is already gone by then.
ChildProcess::~ChildProcess() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool ChildProcess::running() {
  if (reaped_) return false;
  if (waitpid(pid_, &wait_status_, WNOHANG) == pid_) {
    reaped_ = true;
    // This is when the end was noticed, which can be later than the end itself by the caller's
    // polling interval.
    ended_ = std::chrono::steady_clock::now();
  }
  return !reaped_;
}

void ChildProcess::terminate() {
  // Once the child is collected its pid may be reused, so no signal is sent.
  if (!reaped_) kill(pid_, SIGTERM);
}

ProcessResult ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &wait_status_, 0);
    reaped_ = true;
    // Kept in a member so that a later wait still reports the timeout. A child killed here gives
    // finished false, exit status -1 and signal SIGKILL.
    timed_out_ = true;
    ended_ = std::chrono::steady_clock::now();
  }
  ProcessResult result;
  result.finished = !timed_out_;
  if (result.finished && WIFEXITED(wait_status_)) result.exit_status = WEXITSTATUS(wait_status_);
  if (WIFSIGNALED(wait_status_)) result.signal = WTERMSIG(wait_status_);
  result.out = out();
  result.err = err();
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(ended_ - started_);
  return result;
}

bool ChildProcess::wait_output(const std::string& needle, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Whether it still runs is asked first, so that output written just
    // before the end is still seen.
    const bool alive = running();
    // The whole output is searched each time, so a needle written before this call or in several
    // pieces is found too.
    if (out().find(needle) != std::string::npos) return true;
    if (!alive || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string ChildProcess::out() const {
  return file_read(files_.file("out"));
}

std::string ChildProcess::err() const {
  return file_read(files_.file("err"));
}

ProcessResult process_run(const std::vector<std::string>& argv, const EnvChanges& environment,
                          std::chrono::milliseconds timeout) {
  ChildProcess child(argv, environment);
  return child.wait(timeout);
}
