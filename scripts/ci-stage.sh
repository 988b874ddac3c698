#!/usr/bin/env bash
# Runs one CI stage (a make command line) with its output in build/ci/<name>.log,
# and prints one line with its result and duration. On failure the end of the
# log follows, so a failed run shows why without opening the file.
set -uo pipefail
cd "$(dirname "$0")/.."
name=$1
shift
mkdir -p build/ci
log=build/ci/$name.log
start=$(date +%s)
"$@" >"$log" 2>&1
status=$?
secs=$(( $(date +%s) - start ))
if [ "$status" -eq 0 ]; then
  echo "ci: $name passed in ${secs} s"
else
  echo "ci: $name FAILED (status $status) after ${secs} s; the end of $log:" >&2
  tail -n 80 "$log" >&2
fi
exit "$status"
