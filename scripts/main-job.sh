#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine: installs what it needs and a few
# real LV2 plug-in packages, builds, scans every installed LV2 bundle with
# scanhost (one bundlescout per bundle), then audits one of the project's own
# programs with hostaudit --no-gui.
#   bash scripts/main-job.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
cd "$top"

scripts/install-deps.sh
scripts/install-deps.sh scripts/demo-packages.txt
scripts/build.sh "$build"

# The programs are side by side, so scanhost finds bundlescout beside it.
scanhost=$build/bin/scanhost
hostaudit=$build/bin/hostaudit
report=$build/main-job-scan.jsonl

echo
echo "== scanhost: every LV2 bundle of the LV2 path, one bundlescout each"
# Progress and summary go to standard error; the JSON Lines into a file.
status=0
"$scanhost" > "$report" || status=$?
echo "scanhost exit status $status; $(wc -l < "$report") lines in $report, the first:"
head -n 1 "$report" | cut -c 1-600
echo

echo "== hostaudit --no-gui on $scanhost"
audit_status=0
"$hostaudit" "$scanhost" --no-gui || audit_status=$?
echo "hostaudit exit status $audit_status"

# A bundle without a report is a failure of the job; the audit's findings are
# its answer, not a failure.
exit "$status"
