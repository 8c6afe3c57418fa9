#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine: installs what it needs and a few
# real LV2 plug-in packages, builds the three programs (not the tests and
# benchmarks), scans every installed LV2 bundle with scanhost (one bundlescout
# per bundle), then audits one of the project's own programs with hostaudit
# --no-gui. The package manager's and the compiler's output go to a log file,
# shown when its step fails; the screen shows a line per step, then the job.
#   bash scripts/main-job.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
cd "$top"
mkdir -p "$build"
log=$build/main-job.log
: >"$log"

# step WHAT COMMAND...: runs the command with its output in the log.
step() {
  local what=$1 start=$SECONDS
  shift
  printf 'main-job: %s ... ' "$what"
  if ! "$@" >>"$log" 2>&1; then
    echo "failed"
    echo "main-job: the last 60 lines of $log:" >&2
    tail -n 60 "$log" >&2
    exit 1
  fi
  echo "done ($((SECONDS - start)) s)"
}

echo "main-job: the package manager's and the compiler's output go to $log"
step "1/3 installing packages" \
  bash -c 'scripts/install-deps.sh && scripts/install-deps.sh scripts/demo-packages.txt'
# The same folder and flags as scripts/test.sh, which then builds only the rest.
step "2/3 building bundlescout, hostaudit and scanhost" bash scripts/build.sh --programs "$build"
echo "main-job: 3/3 the job"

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
