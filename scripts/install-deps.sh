#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing and we are root.
# With "demo": only those of the library, the tool and the simulator; with
# "win32": also those of the Windows build's suite under wine (32-bit: the
# i386 architecture) in a virtual X display; with "fuzz": also clang and libFuzzer;
# with "clang": also clang and its sanitizer runtimes, for the suite built
# with it (make test-clang, make test-asan); with "python": those
# of "demo" and the Python package's install, tests and type check; with
# "docs": only those of the reference (make docs); with "lint": also
# clang-format and clang-tidy; with "browser": those of "demo" and the fleet
# page's tests in headless Chromium driven by Selenium.
set -eu
pkgs=(cmake ninja-build g++ make pkg-config libsqlite3-dev nettle-dev libcli11-dev nlohmann-json3-dev libcpp-httplib-dev)
if [ "${1:-}" = docs ]; then
  pkgs=(cmake doxygen)
elif [ "${1:-}" != demo ] && [ "${1:-}" != python ] && [ "${1:-}" != browser ]; then
  # The test suite, the benchmarks, the library's man page and the 32-bit Windows check.
  pkgs+=(binutils libgtest-dev libgmock-dev libbenchmark-dev doxygen g++-mingw-w64-i686)
fi
if [ "${1:-}" = win32 ]; then
  # llvm, lld, clang: the MSVC import library and its client; dpkg-dev, tcl:
  # sqlite3.dll from Debian's source package (apt-get source, the amalgamation).
  pkgs+=(googletest wine wine32:i386 xvfb xauth imagemagick llvm lld clang dpkg-dev tcl)
fi
if [ "${1:-}" = clang ]; then
  pkgs+=(clang libclang-rt-dev)
fi
if [ "${1:-}" = lint ]; then
  pkgs+=(clang-format clang-tidy)
fi
if [ "${1:-}" = python ]; then
  # Debian's own Python: pip installs the package offline into a venv that
  # sees setuptools, pytest and mypy from these packages.
  pkgs+=(python3 python3-venv python3-pip python3-setuptools python3-wheel python3-pytest mypy)
fi
if [ "${1:-}" = browser ]; then
  pkgs+=(python3 python3-pytest chromium chromium-driver python3-selenium fonts-dejavu-core)
fi
if [ "${1:-}" = fuzz ]; then
  # The fuzz targets: clang with libFuzzer and its sanitizer runtimes.
  pkgs+=(clang libclang-rt-dev)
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
# On a fresh machine the package manager may be busy (an unattended upgrade) or
# a mirror may fail once: wait for the lock, keep existing configuration files
# without asking, and try a failed step again.
apt_opts=(-o DPkg::Lock::Timeout=600 -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)
retry() {
  local n
  for n in 1 2 3; do
    "$@" && return 0
    [ "$n" -lt 3 ] && { echo "install-deps: '$*' failed, trying again" >&2; sleep 10; }
  done
  return 1
}
if [ "${1:-}" = win32 ] && [ "$(dpkg --print-architecture)" != i386 ]; then
  # wine32 is an i386 package: its architecture must be known before the update.
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
fi
# An install cut short earlier leaves packages half configured.
dpkg --configure -a
retry apt-get "${apt_opts[@]}" update
retry apt-get "${apt_opts[@]}" install -y "${missing[@]}"
