#!/usr/bin/env bash
# Runs the suite of the 32-bit Windows build under wine inside a virtual X
# display: a private wine prefix in the build folder, one wine server kept
# running for the whole run so that each test starts quickly.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/win32
export WINEPREFIX="$PWD/$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1
  wineserver --wait
fi
trap 'wineserver --kill >/dev/null 2>&1 || true' EXIT
# The progress dialog's picture: the dialog test writes the marker once the
# dialog is up and waits for "<marker>.done".
shot=$build/progress-dialog.png marker=$PWD/$build/progress-dialog.ready
rm -f "$shot" "$marker" "$marker.done"
# wine's helper processes (services, the desktop) are started first, away
# from ctest's output pipes, which they would otherwise hold open. With no
# window manager on the virtual display, wine draws the frames itself
# (Managed=N) instead of waiting for a manager at every window it hides.
xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" bash -c '
  wineserver --persistent=60
  wine wineboot >/dev/null 2>&1 </dev/null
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
