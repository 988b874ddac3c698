#!/usr/bin/env bash
# Runs the suite of the 32-bit Windows build under wine inside a virtual X
# display: a new 32-bit wine prefix in the build folder for every run (no
# state carried over from an earlier run or another wine), one wine server
# kept running for the whole run so that each test starts quickly, and
# stopped at the end whatever happened.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/win32
[ -f "$build/tests/hexlane_tests.exe" ] || { echo "test-win32: build the win32 preset first" >&2; exit 1; }
export WINEPREFIX="$PWD/$build/wineprefix" WINEARCH=win32 WINEDEBUG=-all
# The suite needs neither Mono nor Gecko: without these overrides wineboot
# offers to install them and waits for an answer.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The suite runs in one process: each test names itself on standard error as
# it starts, and one that runs over 300 s ends the run with its name, so a
# hang shows where it stood instead of a time-out of the whole suite.
export HEXLANE_TEST_TRACE=1 HEXLANE_TEST_WATCHDOG=${HEXLANE_TEST_WATCHDOG:-300}
# A stuck wineboot or wine server must not hold the run for ever.
boot_timeout=${HEXLANE_WINEBOOT_TIMEOUT:-300}

stop_wine() {
  timeout 30 wineserver --kill >/dev/null 2>&1 || true
  timeout 30 wineserver --wait >/dev/null 2>&1 || true
}
# A server left by an interrupted run would keep serving the old prefix.
stop_wine
rm -rf "$WINEPREFIX"
trap stop_wine EXIT

# The prefix is made without a display, so no first-run window can open.
if ! DISPLAY= timeout "$boot_timeout" wineboot --init </dev/null >"$build/wineboot.log" 2>&1; then
  echo "test-win32: wineboot --init failed or took over ${boot_timeout} s (see $build/wineboot.log)" >&2
  exit 1
fi
timeout "$boot_timeout" wineserver --wait || true
[ -f "$WINEPREFIX/system.reg" ] || { echo "test-win32: wineboot made no prefix" >&2; exit 1; }

# The serial test: the Linux simulator serves a pty, and the prefix's COM9
# is that pty (wine maps COMn to the device dosdevices/comn points at).
sim=build/demo/sim/hexlane-sim
simpid=
if [ -x "$sim" ]; then
  rm -rf "$build/wine-sim" && mkdir -p "$build/wine-sim"
  "$sim" --pty --root "$build/wine-sim/storage" >"$build/wine-sim/device" 2>"$build/wine-sim/log" </dev/null &
  simpid=$!
  trap 'stop_wine; kill "$simpid" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do
    [ -s "$build/wine-sim/device" ] && break
    sleep 0.1
  done
  pty=$(head -n1 "$build/wine-sim/device")
  [ -c "$pty" ] || { echo "test-win32: the simulator gave no pty (see $build/wine-sim/log)" >&2; exit 1; }
  ln -sfn "$pty" "$WINEPREFIX/dosdevices/com9"
  export HEXLANE_WINE_COM=9
else
  echo "test-win32: no Linux simulator at $sim (make test-win32 builds it): the serial test skips" >&2
fi

# The progress dialog's picture: the dialog test writes the marker once the
# dialog is up and waits for "<marker>.done".
shot=$build/progress-dialog.png marker=$PWD/$build/progress-dialog.ready
rm -f "$shot" "$marker" "$marker.done"

# wine's helper processes (services, the desktop) are started first, away
# from ctest's output pipes, which they would otherwise hold open. With no
# window manager on the virtual display, wine draws the frames itself
# (Managed=N) instead of waiting for a manager at every window it hides.
export HEXLANE_WINEBOOT_TIMEOUT=$boot_timeout
xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" bash -c '
  wineserver --persistent=60
  timeout "$HEXLANE_WINEBOOT_TIMEOUT" wine wineboot >/dev/null 2>&1 </dev/null ||
    { echo "test-win32: wine did not start in the virtual display" >&2; exit 1; }
  wine reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1
  shot=$1 marker=$2; shift 2
  HEXLANE_SCREENSHOT_MARKER=$(winepath -w "$marker" 2>/dev/null); export HEXLANE_SCREENSHOT_MARKER
  (until [ -f "$marker" ]; do sleep 0.2; done; import -window root "$shot"; touch "$marker.done") &
  watcher=$!
  rc=0
  ctest --preset win32 "$@" || rc=$?
  kill $watcher 2>/dev/null || true
  exit $rc' ctest "$shot" "$marker" "$@"
rm -f "$marker" "$marker.done"
# A full run must have pictured the dialog (a run of chosen tests need not).
if [ $# -eq 0 ] && [ ! -s "$shot" ]; then
  echo "test-win32: no screenshot of the progress dialog in $shot" >&2
  exit 1
fi
[ ! -s "$shot" ] || echo "test-win32: progress dialog pictured in $shot"
