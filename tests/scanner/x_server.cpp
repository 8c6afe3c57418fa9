/*
 * Starts Xvfb and learns from a pipe which display number it chose. The constructor returns only
 * after reading that number, so display is usable from then on, and the destructor ends the server
 * and collects it.
 */
#include "x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

XServer::XServer() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The server writes its display number to descriptor 3, then a line feed.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy on descriptor 3 loses the close-on-exec flag, so it stays open in the server while
  // both original pipe ends close there.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // -noreset: atoms that a short-lived client interns must outlive it.
  std::vector<std::string> args = {"Xvfb",     "-displayfd", "3", "-nolisten", "tcp",
                                   "-noreset", "-screen",    "0", "640x480x24"};
  std::vector<char*> pointers;
  for (auto& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const int error = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With this copy closed, a server that exits early leaves no writer, and the read below sees the
  // end of the pipe.
  close(fds[1]);
  if (error != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start Xvfb");
  }

  std::string number;
  pollfd ready{fds[0], POLLIN, 0};
  // The 30 seconds apply to each byte, not to the whole number.
  while (poll(&ready, 1, 30000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb gave no display number");
  }
  display_ = ":" + number;
}

XServer::~XServer() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}
