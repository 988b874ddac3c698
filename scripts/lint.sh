#!/usr/bin/env bash
# The lint stage: every tracked C and C++ file is formatted as .clang-format
# says, and clang-tidy (.clang-tidy) finds nothing in the library and the
# transport. Needs a configured build for the compile commands (BUILD_DIR,
# the debug preset's by default).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/debug}
jobs=${JOBS:-$(nproc)}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "lint: no $build/compile_commands.json; configure the build first (cmake --preset debug)" >&2
  exit 1
fi
echo "lint: clang-format"
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
echo "lint: clang-tidy"
case "$(uname -s)" in MINGW*|MSYS*|CYGWIN*) skip=/posix/ ;; *) skip=/win32/ ;; esac
git ls-files -z 'src/*.cpp' 'transport/*.cpp' | tr '\0' '\n' | grep -v "$skip" |
  xargs -P "$jobs" -n 4 clang-tidy -p "$build" --quiet 2>/dev/null
echo "lint: clean"
