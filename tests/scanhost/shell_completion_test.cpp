// The completion scripts, run by the shells themselves on a small folder.
#include "scanhost/shell_completion.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scanhost/options.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_lines.h"

namespace {

// A folder of two bundles (one with a blank in its name), a folder whose
// name starts with a dash, and a file.
class CompletionFolder {
 public:
  CompletionFolder() {
    dir_.write("a.lv2/manifest.ttl", "");
    dir_.write("b c.lv2/manifest.ttl", "");
    dir_.write("-odd.lv2/manifest.ttl", "");
    dir_.write("file.txt", "");
  }
  std::string path() const { return dir_.path().string(); }

 private:
  TempDir dir_;
};

// What bash's completion of the last of `words` offers, in the folder.
std::vector<std::string> bash_complete(const std::string& script, const std::string& folder,
                                       const std::vector<std::string>& words) {
  std::vector<std::string> argv = {
      "bash", "--norc", "-c",
      "source \"$1\" && cd \"$2\" && COMP_WORDS=(\"${@:3}\") && "
      "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && { _scanhost; } ; "
      "for word in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$word\"; done",
      "bash", script, folder};
  argv.insert(argv.end(), words.begin(), words.end());
  const ProcessResult result = process_run(argv);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  return sorted_lines(result.out);
}

TEST(ShellCompletion, BashOffersOptionsValuesAndFolders) {
  const CompletionFolder folder;
  const TempDir dir;
  const std::string script = dir.write("scanhost", completion_bash(option_specs()));
  using Lines = std::vector<std::string>;
  struct Case {
    std::vector<std::string> words;  // after "scanhost"; the last is being completed
    Lines offered;
  } cases[] = {
      {{"--fo"}, {"--format="}},                           // a long option that takes a value
      {{"--no-c"}, {"--no-cache"}},                        // one that takes none
      {{"--no"}, {"--no-binary-check", "--no-cache"}},     // several that start alike
      {{"-"},
       {"--cache=", "--format=", "--help", "--host-profile=", "--host=", "--jobs=", "--kill-after=",
        "--memory-limit=", "--no-binary-check", "--no-cache", "--quiet", "--rescan",
        "--retry-failed", "--scanner-mode=", "--scanner=", "--summary-html=", "--summary-json=",
        "--version", "-V", "-h", "-j", "-q"}},  // every option
      {{"--scanner-mode", "=", ""}, {"exec", "server"}},   // the ways to start scanners
      {{"--format", "t"}, {"text"}},                       // fixed words, as the next word
      {{"--format", "=", ""}, {"jsonl", "text"}},          // after "=": bash split the word there
      {{"--format", "=", "j"}, {"jsonl"}},                 // after "=" with a start
      {{"-j", ""}, {}},                                    // a number: nothing to offer
      {{"--kill-after", "=", ""}, {}},                     // likewise after "="
      {{"--cache", "fi"}, {"file.txt"}},                   // a file
      {{"--summary-json", "fi"}, {"file.txt"}},            // likewise
      {{"--host", "./fi"}, {"./file.txt"}},                // a host program by its path
      {{"--scanner", "./fi"}, {"./file.txt"}},             // a program by its path
      {{""}, {"-odd.lv2", "a.lv2", "b c.lv2"}},            // paths: folders only, blanks kept
      {{"b"}, {"b c.lv2"}},                                // a folder with a blank in its name
      {{"--", "-"}, {"-odd.lv2"}},                         // after "--" a dash starts a path
      {{"-q", "--rescan", "a"}, {"a.lv2"}},                // options before do not matter
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = {"scanhost"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    SCOPED_TRACE(words.back() + " after " + std::to_string(words.size() - 1) + " words");
    EXPECT_EQ(bash_complete(script, folder.path(), words), c.offered);
  }
}

// What zsh's completion system offers when a tab follows `line`, in the folder.
std::vector<std::string> zsh_complete(const std::string& fpath_dir, const std::string& folder,
                                      const std::string& line) {
  const ProcessResult result =
      process_run({"zsh", "-f", TEST_SOURCE_DIR "/zsh_complete.zsh", fpath_dir, folder, line}, {},
                  std::chrono::seconds(20));
  EXPECT_EQ(result.exit_status, 0) << result.err;
  std::set<std::string> offered;  // zsh may offer a match twice (with its description)
  std::istringstream in(result.out);
  for (std::string out_line; std::getline(in, out_line);) {
    const auto at = out_line.find("OFFER:");
    if (at == std::string::npos) continue;
    // A match may come once as it is and once quoted for the command line.
    std::string match = out_line.substr(at + 6);
    match.erase(std::remove(match.begin(), match.end(), '\\'), match.end());
    offered.insert(match);
  }
  EXPECT_NE(result.out.find("END-OF-COMPLETION"), std::string::npos) << result.out;
  return {offered.begin(), offered.end()};
}

TEST(ShellCompletion, ZshOffersOptionsValuesAndFolders) {
  const CompletionFolder folder;
  const TempDir dir;
  dir.write("_scanhost", completion_zsh(option_specs()));
  using Lines = std::vector<std::string>;
  struct Case {
    std::string line;
    Lines offered;
  } cases[] = {
      {"scanhost --fo", {"--format"}},                 // a long option
      {"scanhost --no-c", {"--no-cache"}},             // one without a value
      {"scanhost --no", {"--no-binary-check", "--no-cache"}},  // several that start alike
      {"scanhost --format=", {"jsonl", "text"}},       // fixed words after "="
      {"scanhost --format t", {"text"}},               // and as the next word
      {"scanhost -j ", {}},                            // a number: nothing to offer
      {"scanhost --cache=fi", {"file.txt"}},           // a file
      {"scanhost --host fi", {"file.txt"}},            // a host program, a file
      {"scanhost b", {"b c.lv2"}},                     // paths: folders, blanks kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(zsh_complete(dir.path().string(), folder.path(), c.line), c.offered);
  }
}

// The words offered for a value are the ones the option takes.
TEST(ShellCompletion, OfferedChoicesAreAccepted) {
  for (const OptionSpec& option : option_specs()) {
    std::istringstream words(option.choices);
    for (std::string word; words >> word;) {
      const std::string argument = "--" + option.long_name + "=" + word;
      const char* argv[] = {"scanhost", argument.c_str()};
      EXPECT_EQ(options_parse(2, argv).error, "") << argument;
    }
  }
}

}  // namespace
