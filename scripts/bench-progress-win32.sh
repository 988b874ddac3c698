#!/usr/bin/env bash
# The progress dialog's cost in the Windows DLL: hexlane-progress-bench-win32
# under wine in a virtual X display (a new wine prefix in the build folder),
# the Linux simulator connecting to the listener it opens and serving the
# file to upload. Prints the machine's load first.
#
#   scripts/bench-progress-win32.sh [MiB] [runs]     (default 6 MiB, 3 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/win32-bench
exe=$build/lib/hexlane-progress-bench-win32.exe
sim=build/demo/sim/hexlane-sim
[ -f "$exe" ] || { echo "bench-progress-win32: build the win32-bench preset first" >&2; exit 1; }
[ -x "$sim" ] || { echo "bench-progress-win32: build the simulator first (demo preset)" >&2; exit 1; }
mib=${1:-6}
runs=${2:-3}
export WINEPREFIX="$PWD/$build/wineprefix" WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
boot_timeout=${HEXLANE_WINEBOOT_TIMEOUT:-300}

work=$build/progress-bench
rm -rf "$work" && mkdir -p "$work/storage/0"
head -c $((mib << 20)) /dev/urandom >"$work/storage/0/BIG.DAT"
head -c 1000 /dev/urandom >"$work/storage/0/SMALL.DAT"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

simpid=
stop_all() {
  [ -z "$simpid" ] || kill "$simpid" 2>/dev/null || true
  timeout 30 wineserver --kill >/dev/null 2>&1 || true
  timeout 30 wineserver --wait >/dev/null 2>&1 || true
}
stop_all
rm -rf "$WINEPREFIX"
trap stop_all EXIT
if ! DISPLAY= timeout "$boot_timeout" wineboot --init </dev/null >"$work/wineboot.log" 2>&1; then
  echo "bench-progress-win32: wineboot --init failed or took over ${boot_timeout} s (see $work/wineboot.log)" >&2
  exit 1
fi
timeout "$boot_timeout" wineserver --wait || true

# The simulator keeps trying until the bench's listener is up.
"$sim" --connect "127.0.0.1:$port" --wait 120 --serve --root "$work/storage" >"$work/sim.log" 2>&1 </dev/null &
simpid=$!

echo "load: $(uptime)"
export HEXLANE_WINEBOOT_TIMEOUT=$boot_timeout
xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" bash -c '
  wineserver --persistent=60
  timeout "$HEXLANE_WINEBOOT_TIMEOUT" wine wineboot >/dev/null 2>&1 </dev/null ||
    { echo "bench-progress-win32: wine did not start in the virtual display" >&2; exit 1; }
  wine reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1
  cd "$1" && wine "$2" "$3" BIG.DAT SMALL.DAT "$4"' bench "$PWD/$work" "$(realpath "$exe")" "$port" "$runs"
