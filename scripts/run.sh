#!/usr/bin/env bash
# Installs what is missing, builds the program and runs its main job on the bundled sample: the
# program renders the sample video project (samples/video/pier: three 3-second clips of the pier
# photographs and their panorama) with "-batch" into an MP4, headless under Xvfb, and closes by
# itself. The sample is copied to a temporary folder first; nothing is written under samples/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZEVRA_BUILD_DIR:-$root/build}"
limit="${ZEVRA_RUN_TIME_LIMIT:-900}"

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$(nproc)" --target dorazad

app="$build/app/dorazad"
work="$(mktemp -d "${TMPDIR:-/tmp}/dorazad-run.XXXXXX")"
cp -r "$root/samples/video/pier" "$work/pier"
# Settings, data and the instance socket of this run only.
for d in config data cache runtime; do mkdir -p "$work/xdg/$d"; done
chmod 700 "$work/xdg/runtime"

echo "Rendering $work/pier/pier.vvpj (time limit ${limit} s)..."
status=0
(cd "$work" && XDG_CONFIG_HOME="$work/xdg/config" XDG_DATA_HOME="$work/xdg/data" \
  XDG_CACHE_HOME="$work/xdg/cache" XDG_RUNTIME_DIR="$work/xdg/runtime" LIBGL_ALWAYS_SOFTWARE=1 \
  timeout "$limit" xvfb-run -a -s "-screen 0 1920x1080x24" "$app" -batch "$work/pier/pier.vvpj" \
  >"$work/dorazad.log" 2>&1) || status=$?
if [ "$status" -eq 124 ]; then
  echo "The program did not finish the render within ${limit} s; its output: $work/dorazad.log" >&2
  exit 1
elif [ "$status" -ne 0 ]; then
  # The program says on its standard error why the project could not be loaded or rendered.
  echo "The program failed (exit status $status):" >&2
  tail -n 20 "$work/dorazad.log" | sed 's/^/  /' >&2
  echo "Its whole output: $work/dorazad.log" >&2
  exit 1
fi

out="$work/pier/pier.mp4"
codec="$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of default=nw=1:nk=1 "$out" 2>/dev/null || true)"
frames="$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of default=nw=1:nk=1 "$out" 2>/dev/null || true)"
if [ "$codec" != "h264" ] || [ -z "$frames" ] || [ "$frames" -lt 1 ]; then
  echo "No playable H.264 video was written ($out); the program's output: $work/dorazad.log" >&2
  exit 1
fi
size="$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of default=nw=1:nk=1 "$out" | paste -sd x)"
echo "Rendered $frames frames of H.264 video, $size, into:"
echo "$out"
