#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing and we are root.
# The 32-bit Windows build runs its tests under wine (32-bit, so the i386
# architecture is added) inside a virtual X display.
set -eu
pkgs=(cmake ninja-build g++ make pkg-config binutils libgtest-dev libgmock-dev libbenchmark-dev
      libsqlite3-dev nettle-dev libcli11-dev g++-mingw-w64-i686 googletest
      wine wine32:i386 xvfb xauth imagemagick)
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
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get update
apt-get install -y "${missing[@]}"
