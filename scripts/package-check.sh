#!/usr/bin/env bash
# Builds the Debian package from a configured build folder and checks it with
# lintian: no errors, warnings or informational tags, but those that
# packaging/lintian-overrides keeps with its reasons.
# scripts/package-check.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$dir" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/*.deb)
status=0
report=$(lintian --display-info --fail-on error,warning,info "$deb" 2>&1) || status=$?
grep -v 'running with root privileges' <<<"$report" || true
if [ "$status" -ne 0 ]; then
  echo "package-check: lintian rejected $(basename "$deb")" >&2
  exit 1
fi
echo "package-check: $(basename "$deb"): lintian found no errors, warnings or informational tags"
