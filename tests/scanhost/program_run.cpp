/*
 * Starts a child with posix_spawn, waits for it to end and returns how it ended and what it wrote.
 * The child's standard output and error go to files in a fresh temporary folder, read back only
 * after it has ended, so a large output cannot block it as a full pipe would. Its standard input
 * is /dev/null.
 */
#include "program_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::string temp_folder() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so the pattern becomes the
  // folder's name.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/scanhost-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void make_bundle(const std::string& path) {
  ::mkdir(path.c_str(), 0755);
  std::ofstream(path + "/manifest.ttl") << "";
}

ProgramResult program_run(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  for (const auto& entry : env) {
    const std::string name = entry.substr(0, entry.find('='));
    for (auto it = environment.begin(); it != environment.end();) {
      // The '=' is part of the comparison, so HOME matches "HOME=/x" but not "HOMEPAGE=/x".
      // Erasing before adding means the last entry for a name wins.
      it = it->compare(0, name.size() + 1, name + "=") == 0 ? environment.erase(it) : it + 1;
    }
    if (entry.find('=') != std::string::npos) environment.push_back(entry);
  }
  const std::string folder = temp_folder();
  const std::string out_path = folder + "/out", err_path = folder + "/err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0644);
  std::vector<char*> args, envp;
  // These pointers borrow from argv and environment, which must stay unchanged until posix_spawn
  // returns.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  ProgramResult result;
  // Exit code 3 gives exit_status 3 and signal 0; a death by SIGKILL leaves exit_status at -1 and
  // sets signal to 9.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  ::unlink(out_path.c_str());
  ::unlink(err_path.c_str());
  ::rmdir(folder.c_str());
  return result;
}
