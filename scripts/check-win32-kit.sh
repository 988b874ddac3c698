#!/usr/bin/env bash
# Checks the kit as a Windows developer gets it: unpacked into a new wine
# prefix, a client without a C runtime is linked against each of its import
# libraries (the GNU one by the MinGW compiler, the MSVC one by lld-link) and
# run from the kit's bin/ beside hexlane.dll; then the kit's tool runs a
# command on the kit's simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^#define HEXLANE_VERSION_\(MAJOR\|MINOR\|PATCH\) \+\([0-9]\+\).*/\2/p' include/hexlane/version.h | paste -sd.)
name=hexlane-$version-win32
zip=$PWD/build/$name.zip
[ -f "$zip" ] || { echo "check-win32-kit: no $zip (scripts/make-win32-kit.sh makes it)" >&2; exit 1; }
work=$PWD/build/win32-kit-check
export WINEPREFIX=$work/wineprefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
stop_wine() {
  timeout 30 wineserver --kill >/dev/null 2>&1 || true
  timeout 30 wineserver --wait >/dev/null 2>&1 || true
}
stop_wine
rm -rf "$work" && mkdir -p "$work"
trap stop_wine EXIT
DISPLAY= timeout "${HEXLANE_WINEBOOT_TIMEOUT:-300}" wineboot --init </dev/null >"$work/wineboot.log" 2>&1 ||
  { echo "check-win32-kit: wineboot failed (see $work/wineboot.log)" >&2; exit 1; }
kit=$WINEPREFIX/drive_c/$name
(cd "$WINEPREFIX/drive_c" && cmake -E tar xf "$zip")
for f in bin/hexlane.dll bin/sqlite3.dll bin/hexlane.exe bin/hexlane-sim.exe lib/libhexlane.dll.a lib/hexlane.lib lib/hexlane.def \
         include/hexlane/hexlane.h README.txt; do
  [ -f "$kit/$f" ] || { echo "check-win32-kit: the kit lacks $f" >&2; exit 1; }
done

client=tests/win32/link_client/client.c
i686-w64-mingw32-gcc -Wall -Werror -I"$kit/include" "$client" -nostdlib -Wl,-e,_ClientMain@4 \
  -L"$kit/lib" -lhexlane -o "$kit/bin/client-gnu.exe"
clang --target=i686-pc-windows-msvc -ffreestanding -fno-builtin -O1 -Wall -Werror -I"$kit/include" \
  -c "$client" -o "$work/client-msvc.obj"
lld-link /nologo /machine:x86 /subsystem:console /nodefaultlib /entry:ClientMain@4 \
  /out:"$kit/bin/client-msvc.exe" "$work/client-msvc.obj" "$kit/lib/hexlane.lib"
for exe in client-gnu.exe client-msvc.exe; do
  rc=0
  (cd "$kit/bin" && timeout 120 wine "$exe" </dev/null) || rc=$?
  [ "$rc" -eq 0 ] || { echo "check-win32-kit: $exe linked against the kit exited with $rc" >&2; exit 1; }
  echo "check-win32-kit: $exe linked against the kit runs"
done

# The tool from the kit's bin/: its version, and a command against the kit's
# simulator over WiFi on the loopback interface.
out=$(cd "$kit/bin" && timeout 120 wine hexlane.exe --version </dev/null)
echo "$out" | grep -q "^hexlane $version " || { echo "check-win32-kit: hexlane.exe --version said: $out" >&2; exit 1; }
port=$((20000 + $$ % 20000))
(cd "$kit/bin" && timeout 120 wine hexlane-sim.exe --connect "127.0.0.1:$port" --wait 60 </dev/null >"$work/sim.log" 2>&1) &
sim=$!
rc=0
out=$(cd "$kit/bin" && timeout 120 wine hexlane.exe --wifi "$port@127.0.0.1" --timeout 60 info </dev/null 2>&1) || rc=$?
wait "$sim" || true
if [ "$rc" -ne 0 ] || ! echo "$out" | grep -q "^model: "; then
  echo "check-win32-kit: hexlane.exe info against hexlane-sim.exe exited with $rc: $out (simulator: $(cat "$work/sim.log"))" >&2
  exit 1
fi
echo "check-win32-kit: hexlane.exe from the kit runs a command on hexlane-sim.exe"
