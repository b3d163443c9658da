#!/bin/sh
# Builds the libraries' tests with ThreadSanitizer in build-tsan and runs the concurrency stress
# tests under it (the runs below). Extra arguments go to the image test binary; ZEVRA_TSAN_BUILD
# names another build folder. ZEVRA_TSAN_ONLY=writer builds the kernel tests alone and runs only
# the picture writer's tests (the writer thread and the render driver's waits for it);
# ZEVRA_TSAN_ONLY=features builds the feature tests alone and runs the matcher's thread slots;
# ZEVRA_TSAN_ONLY=gpu builds the video kernel's OpenGL tests alone and runs the GPU renderer's
# decoder and encoder threads and the render action's frame dropping and pausing under Xvfb
# (Mesa's software renderer).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ZEVRA_TSAN_BUILD:-$root/build-tsan}"

cmake -S "$root" -B "$build" -G Ninja -DZEVRA_TSAN=ON -DZEVRA_BUILD_BENCH=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
only="${ZEVRA_TSAN_ONLY:-}"
if [ "$only" = writer ]; then
    ninja -C "$build" kernel_tests
elif [ "$only" = features ]; then
    ninja -C "$build" ZFeatures_tests
elif [ "$only" = gpu ]; then
    ninja -C "$build" videokernel_gltests
else
    ninja -C "$build" ZImage_tests kernel_tests videokernel_tests ZVideo_tests ZFeatures_tests
fi

# The stress tests use plain threads; the OpenMP runtime, Qt and OpenImageIO (whose thread pool
# decodes and encodes the picture cache's files) are not instrumented, so their internals are left
# out of the reports.
#
# Block locks change roles: a thread loading block A takes the lock of the block whose memory it
# takes back, which is always resident, while A is not, so at any moment the order is the same.
# Over a run every block is both, and the lock-order graph TSan builds from all acquisitions has
# cycles that can never be live at once; those reports are left out as well. Data races are
# still reported.
#
# A video job's thread ends inside Qt: after run() returns, QThread announces finished() and
# reads the job's meta-object; QThread::wait orders that before the owner deletes the job, but
# its waiting is just as invisible, so races on the job's meta-object are left out.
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
called_from_lib:libOpenImageIO.so.2.4
called_from_lib:libOpenImageIO_Util.so.2.4
called_from_lib:libavcodec.so.59
called_from_lib:libavformat.so.59
called_from_lib:libavutil.so.57
called_from_lib:libswscale.so.6
called_from_lib:libswresample.so.4
deadlock:ZImageCached::obtainMemory
race:PanoVideo::metaObject
SUPP

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$supp ${TSAN_OPTIONS:-}"
export QT_QPA_PLATFORM=offscreen
# Some kernels place mappings where TSan cannot work; without address randomisation it can.
run=""
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
    run="setarch $(uname -m) -R"
fi
# The decoder threads, the encoder thread and the renderer hand frames over through atomic
# flags, queues and GL fences; Mesa is not instrumented (and its driver is unloaded before the
# end, so it takes no suppression of its own).
if [ "$only" = gpu ]; then
    cat >> "$supp" <<'SUPP'
called_from_lib:libQt5Gui.so.5
called_from_lib:libQt5XcbQpa.so.5
SUPP
    QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 TSAN_OPTIONS="$TSAN_OPTIONS ignore_noninstrumented_modules=1" \
        xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" $run timeout 1800 "$build/videokernel/videokernel_gltests" \
        --gtest_filter='DecoderThreads.*:EncoderThread.*:GpuRendererTest.AsynchronousStress:GpuRendererTest.FramesArrive*:RenderAction.ALowerOutputRate*:RenderAction.PausedTime*'
    # The preview stitcher's runs seek, stitch on the CPU and build previews in OpenMP regions:
    # on LLVM's runtime with Archer (see the kernel tests below). Among them, new offsets replace
    # the offset map on the main thread while a cached run seeks with it, with nothing but the
    # stitcher's own locks ordering the two. The values its queued signals
    # carry to the main thread pass through Qt's event queue, whose locks are taken inside
    # libQt5Core and so are not seen: their copies and destruction are left out.
    cat >> "$supp" <<'SUPP'
race:QtMetaTypePrivate::QMetaTypeFunctionHelper
SUPP
    llvm_lib=/usr/lib/llvm-14/lib
    omp_dir="$build/llvm-omp"
    mkdir -p "$omp_dir"
    ln -sf "$llvm_lib/libomp.so.5" "$omp_dir/libgomp.so.1"
    QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 TSAN_OPTIONS="$TSAN_OPTIONS ignore_noninstrumented_modules=1" \
    LD_LIBRARY_PATH="$omp_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" OMP_TOOL_LIBRARIES="$llvm_lib/libarcher.so" \
        xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" $run timeout 1800 "$build/videokernel/videokernel_gltests" \
        --gtest_filter='StitcherTest.*'
    exit 0
fi
# Queries of the tree matcher from several threads, each with its own slot, on one tree.
if [ "$only" != writer ]; then
    $run timeout 600 "$build/ZFeatures/ZFeatures_tests" --gtest_filter='SiftMatcher.ThreadSlots*' --gtest_repeat=20
fi
if [ "$only" = features ]; then
    exit 0
fi
writer_tests='ZicWriter*:RenderFinalDriverTest.ErrorsOfThePass*:RenderFinalDriverTest.LayeredFile*'
if [ "$only" != writer ]; then
    $run timeout 600 "$build/videokernel/videokernel_tests" --gtest_filter='RmsMatchesCache.Parallel*:CompanionFilesParallel.*:PanoVideoJob.*:MotionActions.*:BatchQueue.*:ProjectFileJob.*:PreviewCache.LookupsAgainst*:PreviewConsumerLoop.ThreadStops*' --gtest_repeat=20
    $run timeout 1800 "$build/ZImage/ZImage_tests" --gtest_filter='ImageCachedStress.*:PictureCacheStress.*' "$@"
    # Four threads, each with its own decoder pipeline on one clip; FFmpeg's own threads are
    # not instrumented.
    $run timeout 600 "$build/ZVideo/ZVideo_tests" --gtest_filter='DecoderClips.PipelinesOnSeveralThreadsDecodeAlike' --gtest_repeat=5
fi

# The remap and up-sampling passes share their work out in OpenMP regions. GCC's OpenMP runtime
# is not instrumented, so TSan cannot see the fork and join of a region and reports them as
# races. LLVM's runtime also serves GCC's entry points, and its Archer tool tells TSan about the
# regions' synchronisation: the kernel tests run on it. Archer's own bookkeeping of OpenMP locks
# is not instrumented and is left out of the reports.
llvm_lib=/usr/lib/llvm-14/lib
if [ ! -e "$llvm_lib/libomp.so.5" ] || [ ! -e "$llvm_lib/libarcher.so" ]; then
    echo "tsan: $llvm_lib/libomp.so.5 or libarcher.so missing (libomp-14-dev); kernel tests skipped" >&2
    exit 1
fi
omp_dir="$build/llvm-omp"
mkdir -p "$omp_dir"
ln -sf "$llvm_lib/libomp.so.5" "$omp_dir/libgomp.so.1"
# The picture writer's thread hands jobs over under its own mutexes (instrumented); the render
# driver around it runs OpenMP regions, hence the same runtime. The editing controller's passes
# (optimiser and CPU preview) run while the owner edits and a third thread locks the document.
kernel_tests='ZICRemapTest.*:UpsampleSolutionTest.*:Warper*:FinalWarper*:GhostHdrTest.*:IsoCutTest.*:StitchingCutBandsTest.*:StitchingCutMinimizeTest.ThreadCount*:NearestWarp.*:PiecesStage.*:PreviewBlending*:BlendConvertTo.*:PreviewScene.*:RenderPreviewThreading.*:EpipolarModelTest.EqualInputs*:RansacEstimatorsTest.EqualInputs*:RotationFocalRansacTest.EqualInputs*:RotationRansacTest.EqualInputs*:RotationRansacTest.CalibratedRayPairs*:FindPanoramaTest.OneAndEightThreads*:PairValidationTest.FortyPictures*:PierPair.KnownCameras*:KernelDatasCounter.*:Group.StartCalculation*:Group.AThreadedRun*:Group.Destroying*:PanoPier.EditsAndLockingDuringPasses'
if [ "$only" = writer ]; then
    kernel_tests="$writer_tests"
else
    kernel_tests="$kernel_tests:$writer_tests"
fi
# Qt's mutexes lock with futexes TSan cannot see; the document's recursive mutex is one of them.
# A preloaded shim turns every QMutex lock and unlock called from our code into an acquire and
# a release for TSan (scripts/tsan/qmutex_tsan.cpp).
qmutex_shim="$build/libqmutex_tsan.so"
g++ -O1 -shared -fPIC -o "$qmutex_shim" "$root/scripts/tsan/qmutex_tsan.cpp" -ldl
TSAN_OPTIONS="$TSAN_OPTIONS ignore_noninstrumented_modules=1" LD_PRELOAD="$qmutex_shim" \
LD_LIBRARY_PATH="$omp_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" OMP_TOOL_LIBRARIES="$llvm_lib/libarcher.so" \
    $run timeout 1800 "$build/kernel/kernel_tests" --gtest_filter="$kernel_tests"
# The motion analysis runs one clip per thread, and the stitch-difference curve its videos and
# links, in OpenMP regions: the same runtime.
if [ "$only" != writer ]; then
    TSAN_OPTIONS="$TSAN_OPTIONS ignore_noninstrumented_modules=1" \
    LD_LIBRARY_PATH="$omp_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" OMP_TOOL_LIBRARIES="$llvm_lib/libarcher.so" \
        $run timeout 1800 "$build/videokernel/videokernel_tests" \
        --gtest_filter='VisualMotionThreads.*:VisualMotionAnalysis.*:RmsCurve.RangeLinks*:RmsCurve.CachedMatches*'
fi
