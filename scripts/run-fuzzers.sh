#!/usr/bin/env bash
# Runs each fuzz target of build/fuzz for a bounded time, starting from the
# seed corpus in fuzz/corpus (left unchanged: new inputs go to build/fuzz/work).
# Any crash, hang, leak or sanitizer report ends with a non-zero status and
# the input that caused it under build/fuzz/findings/. Each target's inputs
# per second come from libFuzzer's final statistics.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bin=build/fuzz/fuzz
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
mkdir -p build/fuzz/findings
status=0
for target in receive convert package; do
  work=build/fuzz/work/$target
  mkdir -p "$work"
  echo "fuzz: $target for ${seconds}s"
  if ! "$bin/hexlane_fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -max_len=16384 -dict="fuzz/$target.dict" -print_final_stats=1 \
      -artifact_prefix="build/fuzz/findings/$target-" "$work" "fuzz/corpus/$target" \
      >"build/fuzz/$target.log" 2>&1; then
    tail -n 60 "build/fuzz/$target.log" >&2
    echo "fuzz: $target found a fault (build/fuzz/$target.log, build/fuzz/findings/)" >&2
    status=1
  else
    grep -E "^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)" "build/fuzz/$target.log" |
      sed "s/^/fuzz: $target /"
  fi
done
exit "$status"
