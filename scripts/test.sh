#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   scripts/test.sh                 all tests
#   scripts/test.sh -L ZTools       only the tests of one library (any ctest arguments pass through)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZEVRA_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$(nproc)"

# OpenGL tests need an X display: the whole run goes under Xvfb with Mesa's software renderer.
# The server must not reset when its last client leaves: a test connecting while it resets
# finds no display (parallel tests come and go at any moment).
export LIBGL_ALWAYS_SOFTWARE=1
cd "$build"
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
  ctest --output-on-failure --no-tests=error -j"$(nproc)" "$@"
