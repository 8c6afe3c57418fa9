#!/usr/bin/env bash
# scanhost under load and outside stops, with the real scanner over small
# bundles: eight runs at once at -j 64, ROUNDS times in each scanner mode;
# one run stopped (as by Ctrl-Z) for 3 s, longer than its --kill-after of 2 s;
# one run whose serving scanner is stopped for 5 s. Every line must be a
# report. Bounded: each run is given 120 s.
#   bash bench/scanhost_loaded.sh [BUILD_DIR] [BUNDLES] [ROUNDS]   (1000 bundles, 5 rounds)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
count=${2:-1000}
rounds=${3:-5}
bench_packages=no
. "$top/bench/scanhost_setup.sh"

small_bundles_make "$work/small" "$count"

# The lines of the outputs given that are no report, counted by ending and
# exit status ("killed null"); nothing when every line is a report. The
# members come in a fixed order, the ending before the exit status.
not_reports() {
  cat "$@" | { grep -v '^{"bundle":"[^"]*","ending":"report",' || true; } |
    sed -E 's/.*"ending":"([^"]*)".*"exit_status":([^,]*),.*/\1 \2/' | sort | uniq -c
}

lines_of() { cat "$@" | wc -l; }

failed=0
for mode in exec server; do
  for round in $(seq 1 "$rounds"); do
    start=$(now)
    for run in 1 2 3 4 5 6 7 8; do
      timeout 120 "$scanhost" -q --no-cache --scanner "$scanner" --scanner-mode="$mode" -j 64 \
        "$work/small" > "$work/out.$run" 2> /dev/null &
    done
    wait || true
    bad=$(not_reports "$work"/out.*)
    printf '%-6s round %d: 8 runs at once, %d lines in %.2f s; no report: %s\n' "$mode" "$round" \
      "$(lines_of "$work"/out.*)" "$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')" \
      "${bad:-none}"
    [ -z "$bad" ] && [ "$(lines_of "$work"/out.*)" -eq $((8 * count)) ] || failed=1
  done
done

# scanhost itself stopped for 3 s early in a run, then continued.
for mode in exec server; do
  "$scanhost" -q --no-cache --scanner "$scanner" --scanner-mode="$mode" -j 64 --kill-after 2 \
    "$work/small" > "$work/stopped" 2> /dev/null &
  host=$!
  sleep 0.2
  kill -STOP "$host"
  sleep 3
  kill -CONT "$host"
  wait "$host" || true
  bad=$(not_reports "$work/stopped")
  printf '%-6s scanhost stopped 3 s (--kill-after 2): %d lines; no report: %s\n' "$mode" \
    "$(lines_of "$work/stopped")" "${bad:-none}"
  [ -z "$bad" ] && [ "$(lines_of "$work/stopped")" -eq "$count" ] || failed=1
done

# The serving scanner (scanhost's first child) stopped for 5 s, then continued.
"$scanhost" -q --no-cache --scanner "$scanner" --scanner-mode=server -j 8 "$work/small" \
  > "$work/server" 2> /dev/null &
host=$!
sleep 0.2
server=$(ps -o pid= --ppid "$host" --sort=start_time | head -1)
kill -STOP "$server" 2> /dev/null || true
sleep 5
kill -CONT "$server" 2> /dev/null || true
wait "$host" || true
bad=$(not_reports "$work/server")
printf 'server stopped 5 s: %d lines; no report: %s\n' "$(lines_of "$work/server")" "${bad:-none}"
[ -z "$bad" ] && [ "$(lines_of "$work/server")" -eq "$count" ] || failed=1
exit "$failed"
