#!/usr/bin/env bash
# scanhost's cache over every installed LV2 bundle: a cold run (empty cache),
# warm runs (everything cached) and a run after one bundle changed, all with
# one fresh cache. Checks that the warm lines are the cold ones but for
# "cached", and that the changed bundle alone was scanned.
# Goal: warm wall time <= 0.02 of the cold one.
#   bash bench/scanhost_cache.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
. "$top/bench/scanhost_setup.sh"

# The installed bundles, and one copy of a small one that this script may change.
mkdir "$work/own"
cp -r /usr/lib/lv2/eg-amp.lv2 "$work/own/bench-amp.lv2"
export LV2_PATH="$work/own:$HOME/.lv2:/usr/local/lib/lv2:/usr/lib/lv2:/usr/lib/x86_64-linux-gnu/lv2"
export XDG_CACHE_HOME="$work/cache"
unset BUNDLESCOUT_SPECS
# Files changed within a second of a run are not trusted by the cache.
sleep 1.1

# On a shared machine the wall time counts the waits for a processor too, so
# the processor time (user + system) is shown beside it.
TIMEFORMAT='%R %U %S'
timed() { # OUTPUT ARGS...: runs scanhost, prints "wall cpu" in seconds
  local out=$1 times
  shift
  times=$({ time "$scanhost" -q --scanner "$scanner" "$@" > "$out" 2>/dev/null || true; } 2>&1)
  awk '{ print $1, $2 + $3 }' <<< "$times"
}
wall() { cut -d' ' -f1 <<< "$1"; }
cpu() { cut -d' ' -f2 <<< "$1"; }

cold=$(timed "$work/cold.jsonl")
warm_runs=()
for i in 1 2 3 4 5; do warm_runs+=("$(timed "$work/warm.jsonl")"); done
warm=$(printf '%s\n' "${warm_runs[@]}" | sort -g | sed -n 3p)  # the median by wall time
touch "$work/own/bench-amp.lv2/manifest.ttl"
changed=$(timed "$work/changed.jsonl")

bundles=$(wc -l < "$work/cold.jsonl")
as_cached() { jq -c '.cached = true' "$1" | sort; }
same=yes
cmp -s <(as_cached "$work/cold.jsonl") <(jq -c . "$work/warm.jsonl" | sort) || same=no
warm_scanned=$(jq -r 'select(.cached == false) | .bundle' "$work/warm.jsonl" | wc -l)
changed_scanned=$(jq -r 'select(.cached == false) | .bundle' "$work/changed.jsonl")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }
printf 'bundles %d, jobs default (%d processors)\n' "$bundles" "$(nproc)"
printf '                              wall       processor\n'
for run in cold warm changed; do
  case $run in
    cold) label='cold run (empty cache)' ;;
    warm) label='warm run (median of 5)' ;;
    changed) label='one bundle changed' ;;
  esac
  printf '%-28s %8.3f s %8.3f s\n' "$label" "$(wall "${!run}")" "$(cpu "${!run}")"
done
printf 'ratio warm / cold           %8.4f   %8.4f   (goal: wall <= 0.02)\n' \
  "$(ratio "$(wall "$warm")" "$(wall "$cold")")" "$(ratio "$(cpu "$warm")" "$(cpu "$cold")")"
printf 'ratio one changed / cold    %8.4f   %8.4f\n' \
  "$(ratio "$(wall "$changed")" "$(wall "$cold")")" "$(ratio "$(cpu "$changed")" "$(cpu "$cold")")"
printf 'warm lines as cold: %s; scanned in warm runs: %d; scanned after the change: %s\n' \
  "$same" "$warm_scanned" "${changed_scanned:-none}"
if [ "$same" != yes ] || [ "$warm_scanned" -ne 0 ] ||
  [ "$changed_scanned" != "$work/own/bench-amp.lv2" ]; then
  exit 1
fi
