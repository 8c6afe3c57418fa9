#!/usr/bin/env bash
# Holds the host verdicts of every installed bundle against jalv and
# jalv.gtk3: bench/host_referee.sh [BUILD_DIR]. Prints how many plug-ins were
# judged and fails on the first disagreements.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
bash "$top/scripts/install-deps.sh" "$top/scripts/packages/hosts.txt" >/dev/null
start=$(date +%s.%N)
python3 "$top/tests/scanhost/host_referee_test.py" "$build/bin/scanhost" "$top/hosts/profiles" \
  /usr/lib/lv2/*.lv2
echo "$(echo "$(date +%s.%N) - $start" | bc) s"
