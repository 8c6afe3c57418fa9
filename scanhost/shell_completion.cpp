#include "scanhost/shell_completion.h"

#include <fmt/format.h>

namespace {

// The text inside single quotes of a shell word.
std::string single_quoted(const std::string& text) {
  std::string quoted;
  // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped quote
  // and opens it again: it's becomes it'\''s.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted;
}

// "-j|--jobs": the spellings of an option as a case pattern.
std::string spellings(const OptionSpec& option) {
  std::string pattern = "--" + option.long_name;
  if (option.short_name) pattern = std::string("-") + option.short_name + "|" + pattern;
  return pattern;
}

// What each shell runs to offer an option's value, by the option's hint;
// "{}" stands for the option's words.
struct ValueActions {
  const char* bash;  // fills COMPREPLY; empty: nothing to offer
  const char* zsh;   // an _arguments action
};

ValueActions value_actions(ValueHint hint) {
  switch (hint) {
    case ValueHint::kFile:
      return {"_scanhost_reply -f", "_files"};
    case ValueHint::kProgram:
      // A program is named by a path or found in PATH.
      return {"if [[ $cur == */* ]]; then _scanhost_reply -f; else _scanhost_reply -c; fi",
              "_command_names -e"};
    case ValueHint::kChoices:
      return {"_scanhost_reply -W '{}'", "({})"};
    case ValueHint::kNone:
      break;
  }
  return {"", " "};  // a value to type, nothing to offer
}

// A zsh _arguments description: brackets and colons would end it.
std::string zsh_described(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    // A backslash is escaped too, or it would swallow the character after it.
    if (c == '[' || c == ']' || c == ':' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

std::string completion_bash(const std::vector<OptionSpec>& options) {
  // Every option adds a leading blank, which substr(1) drops below. The table must hold at least
  // one option, since substr(1) throws on an empty string.
  std::string words;
  std::string value_cases;
  for (const auto& option : options) {
    if (option.short_name) words += std::string(" -") + option.short_name;
    // The trailing "=" also tells the script which matches await a value: it then asks bash for no
    // blank after the word.
    words += " --" + option.long_name + (option.takes_value ? "=" : "");
    if (option.takes_value) {
      // fmt ignores an argument the action has no "{}" for, so the other actions pass unchanged. A
      // literal brace in an action would have to be doubled.
      const std::string values = fmt::format(fmt::runtime(value_actions(option.hint).bash),
                                             single_quoted(option.choices));
      // The branch returns even with no action, so that neither options nor folders are offered
      // where a value is to be typed.
      value_cases += "    " + spellings(option) + ") " + (values.empty() ? "" : values + "; ") +
                     "return ;;\n";
    }
  }
  return "# bash completion for scanhost(1), made from its table of options\n"
         "\n"
         "# Fills COMPREPLY with compgen's words for $cur, one per line, so that\n"
         "# names with blanks stay whole.\n"
         "_scanhost_reply() {\n"
         "  [[ $1 == -[fd] ]] && compopt -o filenames 2>/dev/null\n"
         "  mapfile -t COMPREPLY < <(compgen \"$@\" -- \"$cur\")\n"
         "}\n"
         "\n"
         "_scanhost() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=\n"
         "  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
         "  # bash splits --format=te at the \"=\" when COMP_WORDBREAKS holds it.\n"
         "  if [[ $cur == = ]]; then\n"
         "    cur=\n"
         "  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then\n"
         "    prev=${COMP_WORDS[COMP_CWORD - 2]}\n"
         "  fi\n"
         "  local i\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    if [[ ${COMP_WORDS[i]} == -- ]]; then\n"
         "      _scanhost_reply -d\n"
         "      return\n"
         "    fi\n"
         "  done\n"
         "  case $prev in\n" +
         value_cases +
         "  esac\n"
         "  if [[ $cur == -* ]]; then\n"
         "    _scanhost_reply -W '" +
         single_quoted(words.substr(1)) +
         "'\n"
         "    [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace 2>/dev/null\n"
         "    return\n"
         "  fi\n"
         "  # Each path is a bundle or a folder of bundles.\n"
         "  _scanhost_reply -d\n"
         "}\n"
         "complete -F _scanhost scanhost\n";
}

std::string completion_zsh(const std::vector<OptionSpec>& options) {
  std::string specs;
  for (const auto& option : options) {
    const std::string described = "[" + zsh_described(option.help) + "]";
    // The choices go in unquoted, unlike for bash, because the whole entry is quoted once when it
    // joins specs; quoting here as well would do it twice.
    const std::string value =
        option.takes_value
            ? ":" + zsh_described(option.value_name) + ":" +
                  fmt::format(fmt::runtime(value_actions(option.hint).zsh), option.choices)
            : "";
    const std::string long_form = "--" + option.long_name + (option.takes_value ? "=" : "");
    if (option.short_name) {
      const std::string short_form =
          std::string("-") + option.short_name + (option.takes_value ? "+" : "");
      // The braces stay outside the quotes, so zsh expands them to two entries with one
      // description: '(-j --jobs)'{-j+,--jobs=}'[...]'. The list in parentheses stops offering
      // either spelling once one is used.
      specs += "  '(-" + std::string(1, option.short_name) + " --" + option.long_name + ")'{" +
               short_form + "," + long_form + "}'" + single_quoted(described + value) + "' \\\n";
    } else {
      specs += "  '" + single_quoted(long_form + described + value) + "' \\\n";
    }
  }
  return "#compdef scanhost\n"
         "# zsh completion for scanhost(1), made from its table of options\n"
         "\n"
         "_arguments -s -S \\\n" +
         specs + "  '*:bundle or folder of bundles:_files -/'\n";
}
