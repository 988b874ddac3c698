#!/usr/bin/env bash
# Zips the installed tree of the win32-release build into
# build/hexlane-<version>-win32.zip (its top folder of the same name).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/win32-release
[ -f "$build/lib/hexlane.dll" ] || { echo "make-win32-kit: build the win32-release preset first" >&2; exit 1; }
version=$(sed -n 's/^#define HEXLANE_VERSION_\(MAJOR\|MINOR\|PATCH\) \+\([0-9]\+\).*/\2/p' include/hexlane/version.h | paste -sd.)
name=hexlane-$version-win32
stage=build/win32-kit
rm -rf "$stage" && mkdir -p "$stage"
cmake --install "$build" --prefix "$stage/$name" >/dev/null
rm -f "build/$name.zip.tmp"
(cd "$stage" && cmake -E tar cf "../$name.zip.tmp" --format=zip "$name")
mv "build/$name.zip.tmp" "build/$name.zip"
echo "make-win32-kit: build/$name.zip"
