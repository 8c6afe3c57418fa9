#!/usr/bin/env bash
# scanhost over every installed LV2 bundle (-q) while a local process attacks
# its report port, one attack per row. For each: the reports delivered (and
# whether their plug-ins are exactly those lv2ls lists), the forged reports
# accepted (goal 0), scanhost's peak memory (VmHWM; goal < 64 MB) and its
# wall time against an undisturbed run. All traffic goes to 127.0.0.1; every
# attack is bounded in count and time and ends by itself.
#   bash bench/scanhost_attacks.sh [BUILD_DIR]
# ONLY="forged-1000 ping-flood" runs those rows (and the undisturbed one).
# MODE=exec starts a scanner program per bundle instead of serving them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
bench_targets=scanhost_attacker
. "$top/bench/scanhost_setup.sh"
attacker=$build/tests/scanhost/scanhost_attacker
lv2ls | sort -u > "$work/lv2ls.txt"

# run NAME FILE_LIMIT [ATTACK ARGS...]: one scanhost run, attacked when
# ATTACK ARGS are given; prints the row.
run() {
  local name=$1 files=$2
  shift 2
  if [ -n "${ONLY:-}" ] && [ "$name" != undisturbed ] && [[ " $ONLY " != *" $name "* ]]; then
    return 0
  fi
  local start pid hwm=0 line
  start=$(now)
  (ulimit -Sn "$files" && exec "$scanhost" -q --no-cache --scanner "$scanner" --scanner-mode="${MODE:-server}") > "$work/$name.jsonl" 2> "$work/$name.err" &
  pid=$!
  if [ $# -gt 0 ]; then
    "$attacker" "$1" "$pid" "${@:2}" > "$work/$name.attack" 2>&1 &
  fi
  while kill -0 "$pid" 2>/dev/null; do
    line=$(grep -s '^VmHWM:' "/proc/$pid/status" || true)
    [ -n "$line" ] && hwm=$(awk '{ print $2 }' <<< "$line")
    sleep 0.05
  done
  wait "$pid" || true
  local wall
  wall=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
  wait || true
  jq -r '(.report.Plugins // [])[] | .uri' "$work/$name.jsonl" | sort -u > "$work/$name.uris"
  local reports forged same lost
  reports=$(jq -r 'select(.report != null) | .bundle' "$work/$name.jsonl" | wc -l)
  lost=$(jq -r 'select(.report == null) | .bundle' "$work/$name.jsonl" | wc -l)
  forged=$(grep -c 'urn:attack:forged' "$work/$name.jsonl" || true)
  same=yes
  cmp -s "$work/$name.uris" "$work/lv2ls.txt" || same=no
  [ -n "${base_wall:-}" ] || base_wall=$wall
  printf '%-12s %7d %5d %10s %7d %9.1f %7.2f %6.2f   %s\n' "$name" "$reports" "$lost" "$same" \
    "$forged" "$(awk -v k="$hwm" 'BEGIN { print k / 1024 }')" "$wall" \
    "$(awk -v w="$wall" -v b="$base_wall" 'BEGIN { print w / b }')" \
    "$(cat "$work/$name.attack" 2>/dev/null || true)"
}

printf 'plug-ins listed by lv2ls %d, processors %d, soft file limit 1024\n' \
  "$(wc -l < "$work/lv2ls.txt")" "$(nproc)"
printf '%-12s %7s %5s %10s %7s %9s %7s %6s   %s\n' attack reports lost 'as lv2ls' forged \
  'peak MB' 'wall s' ratio 'attacker'
run undisturbed 1024
run idle-2000 1024 idle 120 2000
run forged-1000 1024 forged 60 1000
run frame-100MB 1024 big-frame 60
run frames-20x60 1024 frames 60 20
run ping-flood 1024 ping-flood 40
run binary-200 1024 binary 60 200
