#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing and we are root.
set -eu
pkgs=(cmake ninja-build g++ make pkg-config binutils libgtest-dev libgmock-dev libbenchmark-dev
      libsqlite3-dev nettle-dev libcli11-dev nlohmann-json3-dev help2man g++-mingw-w64-i686)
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
apt-get update
apt-get install -y "${missing[@]}"
