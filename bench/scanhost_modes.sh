#!/usr/bin/env bash
# scanhost's two ways of starting scanners, --scanner-mode=exec (the
# baseline: a scanner program per bundle) and server (copies of one serving
# scanner), over the same bundles in one run: many small bundles, then every
# installed bundle, cold (no cache). Prints wall and processor time (scanhost
# and every scanner, all of them its children) and the ratios server / exec,
# and checks that both ways give the same lines. Goals: small bundles in
# <= 10 s of wall time and <= 6 ms of processor time per bundle; the whole
# machine in <= 0.5 of the exec way's wall time.
#   bash bench/scanhost_modes.sh [BUILD_DIR] [BUNDLES]   (default 3000 bundles)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
count=${2:-3000}
. "$top/bench/scanhost_setup.sh"

small_bundles_make "$work/many" "$count"
unset LV2_PATH BUNDLESCOUT_SPECS

TIMEFORMAT='%R %U %S'
timed() { # MODE OUTPUT [PATH]: one cold scanhost run, prints "wall cpu"
  local mode=$1 out=$2 times
  shift 2
  times=$({ time "$scanhost" -q --no-cache --scanner "$scanner" --scanner-mode="$mode" "$@" \
    > "$out" 2> "$out.err" || true; } 2>&1)
  awk '{ print $1, $2 + $3 }' <<< "$times"
}

# The same lines: per bundle everything but the run time, the request and
# the token; presets as sets.
lines() {
  jq -c 'del(.seconds) | if .report then .report |= (del(.Request, .Token) |
    .Plugins |= map(.preset_uris |= sort | .preset_bundles |= sort)) else . end' "$1" | sort
}

same=yes
row() { # NAME EXEC SERVER BUNDLES
  local name=$1 exec=$2 server=$3 bundles=$4
  printf '%-14s %-7s %8.2f s %8.2f s %8.2f ms\n' "$name" exec ${exec} \
    "$(awk -v c="${exec#* }" -v n="$bundles" 'BEGIN { print 1000 * c / n }')"
  printf '%-14s %-7s %8.2f s %8.2f s %8.2f ms\n' "" server ${server} \
    "$(awk -v c="${server#* }" -v n="$bundles" 'BEGIN { print 1000 * c / n }')"
  printf '%-14s %-7s %8.3f   %8.3f\n' "" ratio \
    "$(awk -v a="${server% *}" -v b="${exec% *}" 'BEGIN { print a / b }')" \
    "$(awk -v a="${server#* }" -v b="${exec#* }" 'BEGIN { print a / b }')"
}

load=$(cut -d' ' -f1-3 /proc/loadavg)
exec_many=$(timed exec "$work/many-exec.jsonl" "$work/many")
server_many=$(timed server "$work/many-server.jsonl" "$work/many")
cmp -s <(lines "$work/many-exec.jsonl") <(lines "$work/many-server.jsonl") || same=no
exec_all=$(timed exec "$work/all-exec.jsonl")
server_all=$(timed server "$work/all-server.jsonl")
cmp -s <(lines "$work/all-exec.jsonl") <(lines "$work/all-server.jsonl") || same=no
failed=$(jq -r 'select(.report == null) | .bundle' "$work/many-server.jsonl" | wc -l)
installed=$(wc -l < "$work/all-exec.jsonl")

printf 'processors %d; load average before: %s\n' "$(nproc)" "$load"
printf '%-14s %-7s %10s %10s %11s\n' bundles mode wall processor 'per bundle'
row "$count small" "$exec_many" "$server_many" "$count"
row "$installed installed" "$exec_all" "$server_all" "$installed"
printf 'same lines both ways: %s; small bundles without a report: %d\n' "$same" "$failed"
if grep -h 'scanner server' "$work"/*.err; then same=no; fi
[ "$same" = yes ] && [ "$failed" -eq 0 ]
