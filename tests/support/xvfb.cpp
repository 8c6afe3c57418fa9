/*
 * Starts Xvfb with a pipe on its descriptor 3 and blocks until the display number arrives there,
 * which also tells that the server is ready. A failure at any stage throws, after the pipe and the
 * child have been cleaned up. From then on pid_ stands for the running server until stop() reaps
 * it.
 */
#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

extern char** environ;

namespace {

// Reads the display number that Xvfb writes, then a line feed, once it
// accepts clients; empty when it ends or stays silent for 30 s.
std::string display_number_read(int fd) {
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 100) <= 0) continue;
    char c = 0;
    // End of file before the line feed means that Xvfb ended, so digits read so far are dropped.
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return number;
    number += c;
  }
  return "";
}

}  // namespace

Xvfb::Xvfb(const std::string& screen, const std::vector<std::string>& options) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate lacks the close-on-exec flag, so it stays open in Xvfb.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // -noreset: atoms that a short-lived client interns must outlive it.
  std::vector<std::string> args = {"Xvfb",     "-displayfd", "3", "-nolisten", "tcp",
                                   "-noreset", "-screen",    "0", screen};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> pointers;
  for (auto& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const int error = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this copy of the write end stayed open, the reader would see no end of file if Xvfb
  // died.
  close(fds[1]);
  if (error != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start Xvfb");
  }
  const std::string number = display_number_read(fds[0]);
  close(fds[0]);
  if (number.empty()) {
    // The destructor does not run when the constructor throws, so the child is ended and reaped
    // here.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb gave no display number");
  }
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  stop();
}

void Xvfb::stop() {
  // Makes a second call do nothing; kill with -1 would signal every process the user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}
