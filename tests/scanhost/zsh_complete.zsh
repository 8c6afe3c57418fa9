# zsh -f zsh_complete.zsh FPATH_DIR FOLDER LINE
# Types LINE and a tab into an interactive zsh whose completion system takes
# its functions from FPATH_DIR, in FOLDER, and prints each match offered as
# "OFFER:" and the match on a line of its own.
zmodload zsh/zpty || exit 1
zpty z zsh -f -i

# Reads the shell's output, a line at a time, until it holds the text; the
# marks are written in two quoted pieces so that the echo of the command
# line holds none.
local all=
await() {
  local chunk
  integer reads=0
  while (( reads++ < 10000 )) && zpty -r z chunk; do
    all+=$chunk
    [[ $all == *$1* ]] && return 0
  done
  return 1
}

zpty -w z "PS1='%% '; fpath=(${(q)1} \$fpath); autoload -U compinit; compinit -u -D; cd ${(q)2}; print SET''UP-DONE"
await SETUP-DONE || exit 1
zpty -w z 'compadd() { local -a r; builtin compadd -O r "$@"; (( $#r )) && print -rl -- "OFF""ER:"${^r} >/dev/tty; builtin compadd "$@" }; print DEFINED""-DONE'
await DEFINED-DONE || exit 1
# A key that completes and then says so: zle gives up completing while more
# input waits, so nothing is typed before the mark.
zpty -w z 'probe() { zle complete-word; print "PROBE""-DONE" >/dev/tty }; zle -N probe; bindkey "^T" probe; print BOUND""-DONE'
await BOUND-DONE || exit 1
zpty -n -w z "$3"$'\C-t'
await PROBE-DONE || exit 1
zpty -w z $'\C-u'"print END-OF''-COMPLETION"
await END-OF-COMPLETION || exit 1
zpty -d z
print -r -- "${all//$'\r'/}"
