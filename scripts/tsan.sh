#!/bin/sh
# Builds the image library's and the kernel's tests with ThreadSanitizer in build-tsan and runs
# the cached-image concurrency stress tests and the warper tests under it. Extra arguments go to the test binary; ZEVRA_TSAN_BUILD
# names another build folder.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ZEVRA_TSAN_BUILD:-$root/build-tsan}"

cmake -S "$root" -B "$build" -G Ninja -DZEVRA_TSAN=ON -DZEVRA_BUILD_BENCH=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" ZImage_tests kernel_tests

# The stress tests use plain threads; the OpenMP runtime and Qt are not instrumented, so their
# internals are left out of the reports.
#
# Block locks change roles: a thread loading block A takes the lock of the block whose memory it
# takes back, which is always resident, while A is not, so at any moment the order is the same.
# Over a run every block is both, and the lock-order graph TSan builds from all acquisitions has
# cycles that can never be live at once; those reports are left out as well. Data races are
# still reported.
#
# The fork and join of an OpenMP region are invisible too: the warper marks them itself, but the
# outlined region function reads the variables the caller shares with it before any mark can
# run, so races whose innermost frame is such a function are left out; races inside the work of
# a region are still reported. The error capture of a region serialises its threads with an
# OpenMP lock, which is just as invisible, so races inside its store are left out as well.
supp="$build/tsan.supp"
cat > "$supp" <<'SUPP'
called_from_lib:libgomp.so.1
called_from_lib:libQt5Core.so.5
deadlock:ZImageCached::obtainMemory
race_top:_omp_fn
race_top:ZOmpErrorCapture::store
SUPP

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$supp ${TSAN_OPTIONS:-}"
export QT_QPA_PLATFORM=offscreen
# Some kernels place mappings where TSan cannot work; without address randomisation it can.
run=""
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
    run="setarch $(uname -m) -R"
fi
$run timeout 1800 "$build/ZImage/ZImage_tests" --gtest_filter='ImageCachedStress.*' "$@"
exec $run timeout 1800 "$build/kernel/kernel_tests" --gtest_filter='Warper*' "$@"
