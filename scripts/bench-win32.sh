#!/usr/bin/env bash
# Runs the Windows scale bench under wine: hexlane-scale-bench-win32.exe (the
# win32-bench preset) with hexlane.dll in one 32-bit process, its terminals
# played by the Linux peer (build/release/bench/hexlane-scale-peer), which
# this script starts whenever the bench asks for it with "peer PORT N".
#   scripts/bench-win32.sh [--counts 1,100,2000] [--seconds S] [--app-threads T] [--together]
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/win32-bench/lib/hexlane-scale-bench-win32.exe
peer=build/release/bench/hexlane-scale-peer
for f in "$bench" "$peer"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "bench-win32: $f is missing (make bench-win32 builds it)" >&2; exit 1; }
done
export WINEPREFIX="$PWD/build/win32-bench/wineprefix" WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
stop_wine() {
  timeout 30 wineserver --kill >/dev/null 2>&1 || true
}
trap stop_wine EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  timeout "${HEXLANE_WINEBOOT_TIMEOUT:-300}" wineboot --init </dev/null >/dev/null 2>&1 ||
    { echo "bench-win32: wineboot --init failed" >&2; exit 1; }
  timeout 300 wineserver --wait || true
fi
# The peer and wine each hold a descriptor per terminal.
ulimit -n "$(ulimit -Hn)"
peers=()
while IFS= read -r line; do
  line=${line%$'\r'}
  case "$line" in
    "peer "*)
      read -r _ port count <<<"$line"
      "$peer" "$port" "$count" &
      peers+=($!)
      ;;
    *) echo "$line" ;;
  esac
done < <(wine "$bench" "$@")
for p in "${peers[@]}"; do wait "$p" || true; done
