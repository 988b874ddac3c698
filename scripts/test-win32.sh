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
# wine's helper processes (services, the desktop) are started first, away
# from ctest's output pipes, which they would otherwise hold open.
xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" bash -c '
  wineserver --persistent=60
  wine wineboot >/dev/null 2>&1 </dev/null
  exec ctest --preset win32 "$@"' ctest "$@"
