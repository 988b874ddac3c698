#!/usr/bin/env bash
# Compile-only check of the platform-neutral core for 32-bit Windows, so that
# it stays portable and 32-bit clean. platform/ and transport/ are left out:
# they have per-OS backends.
set -euo pipefail
cd "$(dirname "$0")/.."
cxx=i686-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || { echo "$cxx not found" >&2; exit 1; }
# The core uses the SQLite and Nettle headers only; they are plain C and the
# same for every target, so borrow the host's copies without the rest of /usr/include.
hdr=$(mktemp -d)
trap 'rm -rf "$hdr"' EXIT
ln -s /usr/include/sqlite3.h "$hdr/sqlite3.h"
ln -s /usr/include/nettle "$hdr/nettle"
fail=0
n=0
while IFS= read -r f; do # serial: the core is small
  n=$((n + 1))
  if ! "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -DHEXLANE_BUILDING \
      -Isrc -Iinclude -I. -idirafter "$hdr" "$f"; then
    echo "mingw-check: $f does not compile for i686 Windows" >&2
    fail=1
  fi
done < <(find src -name '*.cpp' -not -path 'src/platform/*' | sort)
[ "$fail" -eq 0 ] && echo "mingw-check: $n core files compile for i686 Windows"
exit "$fail"
