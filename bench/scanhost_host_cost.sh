#!/usr/bin/env bash
# The cost of judging plug-ins for a host, over every installed LV2 bundle,
# scanhost --no-cache, the runs alternating, ROUNDS times each; the ratios of
# the medians of the wall times.
# (a) This build with everything it judges (the check of binaries in the
#     default host, the plug-in URI in its library, a host profile: jalv.gtk3)
#     against a build of BASE (default 822eafa, the check of binaries in a
#     process that has loaded libc alone, nothing judged for a host), built
#     alike in a temporary folder from `git archive`. Goal: ratio <= 1.10.
# (b) This build with --host ardour (its program and its hundred-odd
#     libraries) against no --host. Goal: ratio <= 1.25.
#   bash bench/scanhost_host_cost.sh [BUILD_DIR [ROUNDS [BASE]]]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
rounds=${2:-5}
base=${3:-822eafa}
. "$top/bench/scanhost_setup.sh"

mkdir "$work/base"
git -C "$top" archive "$base" | tar -x -C "$work/base"
bash "$work/base/scripts/build.sh" --programs "$work/base/build" >/dev/null

# ratio NAME_A FILE_A NAME_B FILE_B GOAL: the medians and their ratio.
ratio() {
  local a b
  a=$(median < "$2")
  b=$(median < "$4")
  printf '%s %.3f s, %s %.3f s: ratio %.3f (goal <= %s)\n' "$3" "$b" "$1" "$a" \
    "$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')" "$5"
}

: > "$work/all.txt"
: > "$work/base.txt"
: > "$work/ardour.txt"
: > "$work/bare.txt"
for _ in $(seq "$rounds"); do
  scanhost=$work/base/build/bin/scanhost scanner=$work/base/build/bin/bundlescout \
    run_timed >> "$work/base.txt"
  run_timed --host-profile "$top/hosts/profiles/jalv.gtk3.json" >> "$work/all.txt"
  run_timed >> "$work/bare.txt"
  run_timed --host ardour >> "$work/ardour.txt"
done
plugins=$(jq -s 'map((.report.Plugins // []) | length) | add' "$work/out.jsonl")
refused=$(jq -s '[.[].report.Plugins // [] | .[] | .in_host | select(.instantiates == false)] | length' "$work/out.jsonl")
printf 'plug-ins %d, %d refused by ardour\n' "$plugins" "$refused"
ratio "everything judged" "$work/all.txt" "$base" "$work/base.txt" 1.10
ratio "--host ardour" "$work/ardour.txt" "no --host" "$work/bare.txt" 1.25
