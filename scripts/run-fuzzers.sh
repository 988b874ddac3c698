#!/usr/bin/env bash
# Runs each fuzz target of build/fuzz for a bounded time, starting from the
# seed corpus in fuzz/corpus (left unchanged: new inputs go to build/fuzz/work).
# Any crash, hang, leak or sanitizer report ends with a non-zero status and
# the input that caused it under build/fuzz/findings/. Each target's inputs
# per second come from libFuzzer's final statistics (executed inputs over the
# whole run, the seed corpus included); a target below FUZZ_MIN_RATE (1,000;
# 0 turns the check off) fails too, as a fuzzer that slow tries too little
# in CI's minute to find anything.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
min_rate=${FUZZ_MIN_RATE:-1000}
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
    continue
  fi
  grep -E "^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)" "build/fuzz/$target.log" |
    sed "s/^/fuzz: $target /"
  rate=$(sed -n 's/^stat::average_exec_per_sec: *\([0-9][0-9]*\)$/\1/p' "build/fuzz/$target.log" | tail -n 1)
  if [ -z "$rate" ]; then
    echo "fuzz: $target printed no final statistics (build/fuzz/$target.log)" >&2
    status=1
  elif [ "$rate" -lt "$min_rate" ]; then
    echo "fuzz: $target ran $rate inputs a second, below the $min_rate required" >&2
    status=1
  else
    echo "fuzz: $target ran $rate inputs a second (at least $min_rate required)"
  fi
done
exit "$status"
