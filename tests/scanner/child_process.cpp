/*
 * Starts a program with a changed copy of this process's environment and hands back its output,
 * exit status and running time. The constructor spawns the child with its output going to two
 * files in a fresh folder, so a child that writes a lot cannot block on a full pipe. wait polls
 * through running until the child has ended or the time is up, then reads both files. The
 * destructor kills a child that has not been collected and removes the folder.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string make_temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "scanner-test-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so afterwards pattern holds the real folder
  // name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void remove_tree(const std::string& folder) {
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing, which matters because the
  // destructor calls this.
  std::filesystem::remove_all(folder, ignored);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::optional<std::string>>& environment)
    : folder_(make_temp_folder()) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    // Only the first equals sign splits, so "A=b=c" gives the name A and the value "b=c".
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : environment) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> env_text;
  for (const auto& [name, value] : variables) env_text.push_back(name + "=" + value);

  std::vector<char*> env_pointers;
  // The pointers borrow the strings' own buffers, so env_text must not change before the spawn
  // call.
  for (auto& text : env_text) env_pointers.push_back(text.data());
  env_pointers.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_pointers;
  for (auto& text : args) arg_pointers.push_back(text.data());
  arg_pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (folder_ + "/out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (folder_ + "/err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  started_ = std::chrono::steady_clock::now();
  const int error = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, arg_pointers.data(),
                                env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + args[0]);
}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  remove_tree(folder_);
}

bool ChildProcess::running() {
  if (reaped_) return false;
  // With WNOHANG waitpid gives 0 while the child runs and its pid once it has ended. After that
  // the pid may belong to another process, so reaped_ blocks any further wait or kill.
  if (waitpid(pid_, &wait_status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

ChildProcess::Result ChildProcess::wait(std::chrono::milliseconds timeout) {
  Result result;
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started_);
  // Taken before the kill below, which sets reaped_ too; here it still tells an end of its own
  // from a timeout.
  result.finished = reaped_;
  if (!reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &wait_status_, 0);
    reaped_ = true;
  }
  if (result.finished && WIFEXITED(wait_status_)) result.exit_status = WEXITSTATUS(wait_status_);
  result.out = read_file(folder_ + "/out");
  result.err = read_file(folder_ + "/err");
  return result;
}

ChildProcess::Result run_process(
    const std::vector<std::string>& argv,
    const std::map<std::string, std::optional<std::string>>& environment,
    std::chrono::milliseconds timeout) {
  ChildProcess child(argv, environment);
  return child.wait(timeout);
}
