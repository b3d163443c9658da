#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer and UndefinedBehaviorSanitizer (GCC) in
# build-asan and runs the whole suite under them; any report fails its test. Any ctest arguments
# pass through (scripts/asan.sh -L kernel runs one library's tests); ZEVRA_ASAN_BUILD names
# another build folder, ZEVRA_ASAN_JOBS the number of build and test jobs (6 unless told).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZEVRA_ASAN_BUILD:-$root/build-asan}"
jobs="${ZEVRA_ASAN_JOBS:-6}"

cmake -S "$root" -B "$build" -G Ninja -DZEVRA_ASAN=ON -DZEVRA_BUILD_BENCH=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" -j"$jobs"

# Undefined behaviour stops the test at its first report, with the stack. Leaks are not looked
# for: Qt, Mesa and FFmpeg keep process-wide allocations until exit. Tests provoke allocation
# failures on purpose (planes and pictures of impossible sizes): an allocation beyond what the
# sanitizer can serve fails as it does without it (null from a nothrow new, std::bad_alloc
# otherwise) instead of ending the test program.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:allocator_may_return_null=1:detect_stack_use_after_return=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export QT_QPA_PLATFORM=offscreen
export LIBGL_ALWAYS_SOFTWARE=1
cd "$build"
# The sanitizers make the tests several times slower: each test gets a longer time limit.
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
  ctest --output-on-failure --no-tests=error --timeout 3000 -j"$jobs" "$@"
