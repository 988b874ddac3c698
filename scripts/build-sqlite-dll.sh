#!/usr/bin/env bash
# Builds sqlite3.dll for 32-bit Windows from Debian's sqlite3 source package:
# the amalgamation (sqlite3.c) made by the host's compiler and tclsh, then
# compiled with the MinGW compiler given. Everything lives in the folder
# given (build/sqlite3-win32), kept between builds and shared by the Windows
# presets; a DLL already made from the same source is used as it is.
# Usage: build-sqlite-dll.sh <cache folder> <mingw gcc> <output dll>
set -euo pipefail
mkdir -p "$1"
cache=$(cd "$1" && pwd) cc=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)
"$here/fetch-sqlite-source.sh" "$cache/source"
src=$cache/source/src
version=$(cat "$src/VERSION")
# A change of this script (its compiler flags) makes a new DLL.
dll=$cache/$version/dll-$(sha1sum "$0" | cut -c1-10)/sqlite3.dll
if [ ! -f "$dll" ]; then
  mkdir -p "$(dirname "$dll")"
  amal=$cache/$version/amalgamation
  if [ ! -f "$amal/sqlite3.c" ]; then
    rm -rf "$amal" && mkdir -p "$amal"
    (cd "$amal" && CC=gcc "$src/configure" --disable-tcl --disable-readline >configure.log 2>&1 &&
       make -j"${JOBS:-4}" sqlite3.c >make.log 2>&1) ||
      { echo "build-sqlite-dll: the amalgamation failed (see $amal)" >&2; exit 1; }
  fi
  # The C runtime is Windows' own (msvcrt.dll); libgcc is linked in, so the
  # DLL needs nothing that Windows does not bring.
  "$cc" -O2 -s -shared -static-libgcc -o "$dll.tmp" "$amal/sqlite3.c" \
    "-DSQLITE_API=__declspec(dllexport)" -DSQLITE_THREADSAFE=1 -DSQLITE_DQS=0 \
    -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_DEFAULT_FOREIGN_KEYS=0 -Wl,--no-undefined
  mv "$dll.tmp" "$dll"
fi
mkdir -p "$(dirname "$out")"
cp "$dll" "$out"
