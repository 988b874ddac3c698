#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing and we are root.
# With "demo": only those of the library, the tool and the simulator; with
# "win32": also those of the Windows build's suite under wine (32-bit: the
# i386 architecture) in a virtual X display.
set -eu
pkgs=(cmake ninja-build g++ make pkg-config libsqlite3-dev nettle-dev libcli11-dev nlohmann-json3-dev)
if [ "${1:-}" != demo ]; then
  # The test suite, the benchmarks, the man pages and the 32-bit Windows check.
  pkgs+=(binutils libgtest-dev libgmock-dev libbenchmark-dev help2man g++-mingw-w64-i686)
fi
if [ "${1:-}" = win32 ]; then
  pkgs+=(googletest wine wine32:i386 xvfb xauth imagemagick)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [ "${1:-}" = win32 ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
fi
apt-get update
apt-get install -y "${missing[@]}"
