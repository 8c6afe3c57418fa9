// An executable made to wear the audit out: many needs of the same name,
// names longer than any file's, control characters, a FIFO for a path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "elf/elf_reader.h"
#include "hostaudit/checks.h"
#include "hostaudit/hostaudit_entry.h"
#include "tests/hostaudit/elf_image.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(HostileExecutable, EachDistinctNameIsLoadedOnceAndNoTooLongOne) {
  const std::string long_part(300, 'x');  // longer than any file name
  const std::string long_path = "/" + std::string(5000, 'y');
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) {
    names.push_back("libvelmor-same.so.1");
    names.push_back(long_part);
    names.push_back(long_path);
  }
  names.push_back("libvelmor-other.so.2");
  TempDir dir;
  const std::string host = dir.write("host", make_needed_image(names));
  std::map<std::string, int> asked;
  CheckProbes probes;
  probes.library_load = [&asked](const std::string& name, const SearchFolders&,
                                 const std::string&) {
    ++asked[name];
    return LibraryLoad{};  // not found
  };
  const LibraryFindings findings = libraries_find(host, probes);
  // Every name is still listed, in order.
  ASSERT_EQ(findings.needed.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(findings.needed[i].name, names[i]);
  // The fixed list of required libraries is asked for as well; of the
  // executable's names each is asked once, and the too long ones never.
  EXPECT_EQ(asked["libvelmor-same.so.1"], 1);
  EXPECT_EQ(asked["libvelmor-other.so.2"], 1);
  EXPECT_EQ(asked.count(long_part), 0u);
  EXPECT_EQ(asked.count(long_path), 0u);
  EXPECT_EQ(findings.needed[1].load.error, "cannot open shared object file: File name too long");
  EXPECT_FALSE(findings.needed[2].load.found);
}

TEST(HostileExecutable, AFifoIsNotOpened) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // In a child, so that a reader that waits for a writer fails the test
  // rather than holding it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(elf_dynamic_read(fifo).problem == ElfProblem::kNotReadable ? 0 : 1);
  int status = 0;
  for (int i = 0; i < 500 && waitpid(child, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "reading a FIFO did not return within 5 s";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(HostileExecutable, ControlCharactersAreShownEscapedOnATerminal) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"libx.so: MISSING LIBRARY!\n", "libx.so: MISSING LIBRARY!\n"},  // line feeds stay
      {"a\tb", "a\tb"},                                                   // so do tabs
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},           // escape sequences do not
      {std::string("nul\0cr\rdel\x7f", 11), "nul\\x00cr\\x0ddel\\x7f"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 passes
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_text(c.in), c.out);
}

}  // namespace
