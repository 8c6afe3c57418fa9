#!/usr/bin/env bash
# One new bundle, as a host start with one changed bundle meets it: a cold
# `scanhost --no-cache BUNDLE` (the serving way, its default) against the
# scan itself (`scan_bench --report BUNDLE`, the baseline), in the same run,
# median of ROUNDS runs each; the exec way is shown beside it. Prints the
# ratios to the baseline (goal for the serving way: <= 5) and checks that
# both ways give the same line apart from "seconds", the request and token.
#   bash bench/scanhost_one.sh [BUILD_DIR] [BUNDLE] [ROUNDS]
#   (defaults: build, /usr/lib/lv2/eg-amp.lv2, 21 rounds)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
bundle=${2:-/usr/lib/lv2/eg-amp.lv2}
rounds=${3:-21}
bench_packages=no bench_targets=scan_bench
. "$top/bench/scanhost_setup.sh"

# median_ms COMMAND...: the median wall time of ROUNDS runs, in milliseconds.
median_ms() {
  local i start end
  for i in $(seq 1 "$rounds"); do
    start=$(now)
    "$@" > "$work/out" 2> /dev/null || true
    end=$(now)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", 1000 * (b - a) }'
  done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

line() { jq -c 'del(.seconds) | .report |= (if . then del(.Request, .Token) else . end)' "$1"; }

load=$(cut -d' ' -f1-3 /proc/loadavg)
scan=$(median_ms "$build/bench/scan_bench" --report "$bundle")
served=$(median_ms "$scanhost" -q --no-cache --scanner "$scanner" "$bundle")
"$scanhost" -q --no-cache --scanner "$scanner" "$bundle" > "$work/served.jsonl"
execd=$(median_ms "$scanhost" -q --no-cache --scanner "$scanner" --scanner-mode=exec "$bundle")
"$scanhost" -q --no-cache --scanner "$scanner" --scanner-mode=exec "$bundle" > "$work/exec.jsonl"

same=no
[ "$(line "$work/served.jsonl")" = "$(line "$work/exec.jsonl")" ] && same=yes
printf 'processors %d; load average before: %s; %s, median of %d runs\n' \
  "$(nproc)" "$load" "$bundle" "$rounds"
printf '%-34s %9.1f ms\n' "scan_bench --report (baseline)" "$scan"
printf '%-34s %9.1f ms  ratio %6.2f (goal <= 5)\n' "scanhost --no-cache (serving)" "$served" \
  "$(awk -v a="$served" -v b="$scan" 'BEGIN { print a / b }')"
printf '%-34s %9.1f ms  ratio %6.2f\n' "scanhost --no-cache --scanner-mode=exec" "$execd" \
  "$(awk -v a="$execd" -v b="$scan" 'BEGIN { print a / b }')"
printf 'same line both ways but for "seconds": %s\n' "$same"
[ "$same" = yes ]
