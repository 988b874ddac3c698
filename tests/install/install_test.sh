#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as an application
# would: the files and links of the package, the SONAME and symbol version,
# a C program built through pkg-config and through find_package, the
# installed programs, their man pages and the tool's completion.
set -euo pipefail
build=$1 src=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "install test: $*" >&2; exit 1; }

lib=$(dirname "$(find "$prefix" -name 'libhexlane.so.*.*.*' | head -n1)")
[ -n "$lib" ] || fail "no versioned libhexlane.so.X.Y.Z"
full=$(basename "$(find "$lib" -name 'libhexlane.so.*.*.*')")
[ "$(readlink "$lib/libhexlane.so.0")" = "$full" ] || fail "libhexlane.so.0 does not point at $full"
[ -L "$lib/libhexlane.so" ] || fail "no libhexlane.so link"
readelf -d "$lib/$full" | grep -q 'SONAME.*\[libhexlane.so.0\]' || fail "SONAME is not libhexlane.so.0"
objdump -T "$lib/$full" | grep -q 'HEXLANE_0 *HX_OpenPort' || fail "HX_OpenPort is not in version node HEXLANE_0"
for h in hexlane.h hxwindow.h version.h; do
  [ -f "$prefix/include/hexlane/$h" ] || fail "include/hexlane/$h not installed"
done
for p in hexlane hexlane-sim; do
  [ -x "$prefix/bin/$p" ] || fail "bin/$p not installed"
  [ -f "$prefix/share/man/man1/$p.1" ] || fail "share/man/man1/$p.1 not installed"
done
# A page per command, each one that roff reads without a warning.
for c in push pull ls fw convert db trans completion; do
  [ -f "$prefix/share/man/man1/hexlane-$c.1" ] || fail "share/man/man1/hexlane-$c.1 not installed"
done
if command -v groff >/dev/null; then
  for page in "$prefix"/share/man/man1/*.1; do
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  done
fi
# Completion: bash completes commands and their options from the installed script.
bash_script=$prefix/share/bash-completion/completions/hexlane
[ -f "$bash_script" ] || fail "share/bash-completion/completions/hexlane not installed"
[ -f "$prefix/share/zsh/site-functions/_hexlane" ] || fail "share/zsh/site-functions/_hexlane not installed"
completed=$(bash -c 'source "$1"
  complete_words() { COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); _hexlane; echo "${COMPREPLY[*]}"; }
  complete_words hexlane pu; complete_words hexlane push a.dat --ver; complete_words hexlane db ""' _ "$bash_script")
[ "$completed" = "$(printf 'push pull push-batch push-scrambled\n--verify --version\nfiles package deploy abort --help')" ] ||
  fail "bash completion gave: $completed"
if command -v zsh >/dev/null; then
  zsh -n "$prefix/share/zsh/site-functions/_hexlane" || fail "the zsh completion does not parse"
fi
# The library's page, when the build had Doxygen to make it: the exports
# with their parameters, read by roff without a warning.
if grep -q '^HEXLANE_DOXYGEN:FILEPATH=/' "$build/CMakeCache.txt"; then
  man3=$prefix/share/man/man3/hexlane.3
  [ -f "$man3" ] || fail "share/man/man3/hexlane.3 not installed"
  grep -q 'HX_GetPDTInformation' "$man3" && grep -q 'bufferLen' "$man3" || fail "hexlane.3 lacks the exports' documentation"
  if command -v groff >/dev/null; then
    warnings=$(groff -man -Tutf8 -ww -z "$man3" 2>&1)
    [ -z "$warnings" ] || fail "hexlane.3: $warnings"
  fi
fi
# The installed tool runs on the installed library, found beside it.
"$prefix/bin/hexlane" --version | grep -q "^hexlane .* (libhexlane " || fail "bin/hexlane --version"

# pkg-config
export PKG_CONFIG_PATH=$lib/pkgconfig
cc -Wall -Werror -o "$tmp/consumer-pc" "$src/consumer/consumer.c" $(pkg-config --cflags --libs hexlane) \
  -Wl,-rpath,"$lib"
out=$("$tmp/consumer-pc") || fail "the pkg-config consumer failed"
[ "$out" = "hexlane $(pkg-config --modversion hexlane): the terminal did not answer in time" ] || fail "pkg-config consumer said: $out"

# find_package
cmake -S "$src/consumer" -B "$tmp/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/cmake-build" >/dev/null
out=$("$tmp/cmake-build/consumer") || fail "the find_package consumer failed"
[ "$out" = "hexlane $(pkg-config --modversion hexlane): the terminal did not answer in time" ] || fail "find_package consumer said: $out"
echo "install test: $full, pkg-config and find_package consumers run"
