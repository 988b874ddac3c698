#!/usr/bin/env bash
# Runs one CI stage (a make command line) with its output in build/ci/<name>.log,
# and prints one line with its result, duration and CPU time (user and system
# of every process of the stage, from bash's own accounting, also kept in
# build/ci/<name>.cpu for the run's total). On failure the end of the log
# follows, so a failed run shows why without opening the file.
set -uo pipefail
cd "$(dirname "$0")/.."
name=$1
shift
mkdir -p build/ci
log=build/ci/$name.log
start=$(date +%s)
TIMEFORMAT='%U %S'
{ time "$@" >"$log" 2>&1; } 2>"build/ci/$name.time"
status=$?
secs=$(( $(date +%s) - start ))
read -r user sys <"build/ci/$name.time" || { user=0; sys=0; }
cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%d", u + s + 0.5 }')
echo "$cpu" >"build/ci/$name.cpu"
rm -f "build/ci/$name.time"
if [ "$status" -eq 0 ]; then
  echo "ci: $name passed in ${secs} s (CPU ${cpu} s)"
else
  echo "ci: $name FAILED (status $status) after ${secs} s; the end of $log:" >&2
  tail -n 80 "$log" >&2
fi
exit "$status"
