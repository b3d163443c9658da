#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in build-fuzz, makes their seed corpora there when missing (scripts/make-fuzz-seeds.sh) and runs
# each target for SECONDS, then prints what was found.
#   scripts/fuzz.sh SECONDS [TARGET...]     targets: fuzz_picture fuzz_mov fuzz_picture_bounds
#                                          fuzz_decode fuzz_xml_text
#                                          (all unless named)
# Each run has a memory limit of 2048 MB (a single allocation past it is a finding too) and a
# limit of 10 s an input; ZEVRA_FUZZ_WORKERS (2 unless told, at most 4) inputs run side by side
# in child processes, and the run goes on after a finding. Kept in build-fuzz:
#   fuzz-corpus/<target>/     the corpus grown so far (the next run starts from it)
#   fuzz-artifacts/<target>/  the inputs of the findings (crash-*, leak-*, timeout-*, oom-*)
#   fuzz-logs/<target>.log    libFuzzer's output of the last run
# An artifact is replayed with build-fuzz/fuzz/<target> <artifact> (its report on the standard
# error; a leak of the picture target with LSAN_OPTIONS=suppressions=fuzz/lsan.supp and
# ASAN_OPTIONS=fast_unwind_on_malloc=0 as here). ZEVRA_FUZZ_BUILD names another build folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZEVRA_FUZZ_BUILD:-$root/build-fuzz}"
seconds="${1:?usage: fuzz.sh SECONDS [TARGET...]}"
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_picture fuzz_mov fuzz_picture_bounds fuzz_decode fuzz_xml_text)
workers="${ZEVRA_FUZZ_WORKERS:-2}"
[ "$workers" -ge 1 ] && [ "$workers" -le 4 ] || { echo "ZEVRA_FUZZ_WORKERS: 1 to 4" >&2; exit 2; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DZEVRA_FUZZ=ON -DZEVRA_BUILD_TESTS=OFF -DZEVRA_BUILD_BENCH=OFF >/dev/null
ninja -C "$build" -j"${ZEVRA_FUZZ_BUILD_JOBS:-8}" "${targets[@]}"

seeds="$build/fuzz-seeds"
if [ ! -d "$seeds/fuzz_picture" ] || [ ! -d "$seeds/fuzz_picture_bounds" ] || [ ! -d "$seeds/fuzz_mov" ] \
   || [ ! -d "$seeds/fuzz_decode" ] || [ ! -d "$seeds/fuzz_xml_text" ]; then
    rm -rf "$seeds"
    bash "$root/scripts/make-fuzz-seeds.sh" "$seeds.part"
    mv "$seeds.part" "$seeds"
fi

# Leaks inside the libraries behind the readers (their process-wide caches, their own error
# paths) are not ours: they are suppressed by name (fuzz/lsan.supp), ours are not. Those libraries keep no frame pointers: the
# picture target's allocations are unwound the slow way, or their stacks would end inside them,
# before any name a suppression could match (the MOV reader calls into nothing that allocates).
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
asan_options="detect_leaks=1:detect_stack_use_after_return=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
# The targets write each input into a private folder below TMPDIR, and libFuzzer's child
# processes keep their work there: in memory (/dev/shm) where there is one, so that a busy disk
# stalls no input past the time limit, else in the build tree.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    scratch="$(mktemp -d /dev/shm/zevra-fuzz.XXXXXX)"
    trap 'rm -rf "$scratch"' EXIT
else
    scratch="$build/fuzz-tmp"
    mkdir -p "$scratch"
fi
export TMPDIR="$scratch"
mkdir -p "$build/fuzz-logs"

summary=()
for target in "${targets[@]}"; do
    corpus="$build/fuzz-corpus/$target"
    artifacts="$build/fuzz-artifacts/$target"
    log="$build/fuzz-logs/$target.log"
    mkdir -p "$corpus" "$artifacts"
    before="$(ls "$artifacts")"
    echo "== $target: $seconds s, $workers workers (log $log)"
    seed="$seeds/$target"
    unwind=""
    [ "$target" = fuzz_picture ] && unwind="fast_unwind_on_malloc=0:"
    # A finding ends the child that met it, not the run.
    ASAN_OPTIONS="$unwind$asan_options" "$build/fuzz/$target" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -artifact_prefix="$artifacts/" "$corpus" "$seed" >"$log" 2>&1 || true
    # Executions: the last status line of the fork mode ("#<executions>: cov: ...").
    executions="$(grep -E '^#[0-9]+: cov:' "$log" | tail -n 1 | sed -E 's/^#([0-9]+):.*/\1/' || true)"
    new="$(comm -13 <(echo "$before") <(ls "$artifacts") | sed '/^$/d')"
    kinds=""
    for kind in crash leak timeout oom slow-unit; do
        kinds+=" $kind $(grep -c "^$kind-" <<<"$new" || true),"
    done
    line="$target: ${executions:-?} executions, new findings:${kinds%,}; corpus $(ls "$corpus" | wc -l) inputs"
    if [ -n "$new" ]; then
        line+=$'\n'"  new findings (replay: $build/fuzz/$target <file>):"
        while read -r f; do line+=$'\n'"    $artifacts/$f"; done <<<"$new"
    else
        line+=$'\n'"  no new findings"
    fi
    summary+=("$line")
done
rmdir "$scratch"/* 2>/dev/null || true

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
