#!/usr/bin/env bash
# Installs what is missing, builds the program and runs its main job on the bundled sample: the
# program renders the sample video project (samples/video/rig: four 3-second 190-degree fisheye
# clips of a turning world made from the bundled photographs, synchronised by their sound,
# stitched and stabilised by the program's own actions) with "-batch" into a 1920 x 960 MP4,
# headless under Xvfb, and closes by itself. The script checks the file with ffprobe (frame rate,
# duration, spherical metadata) and prints its path. The sample is copied to a temporary folder
# first; nothing is written under samples/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZEVRA_BUILD_DIR:-$root/build}"
limit="${ZEVRA_RUN_TIME_LIMIT:-900}"

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$(nproc)" --target dorazad

app="$build/app/dorazad"
work="$(mktemp -d "${TMPDIR:-/tmp}/dorazad-run.XXXXXX")"
cp -r "$root/samples/video/rig" "$work/rig"
# Settings, data and the instance socket of this run only.
for d in config data cache runtime; do mkdir -p "$work/xdg/$d"; done
chmod 700 "$work/xdg/runtime"

echo "Rendering $work/rig/rig.vvpj (time limit ${limit} s)..."
status=0
(cd "$work" && XDG_CONFIG_HOME="$work/xdg/config" XDG_DATA_HOME="$work/xdg/data" \
  XDG_CACHE_HOME="$work/xdg/cache" XDG_RUNTIME_DIR="$work/xdg/runtime" LIBGL_ALWAYS_SOFTWARE=1 \
  xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" timeout "$limit" "$app" -batch "$work/rig/rig.vvpj" \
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

out="$work/rig/rig.mp4"
fail() { echo "$1 ($out); the program's output: $work/dorazad.log" >&2; exit 1; }
probe() { ffprobe -v error -select_streams "$1" -show_entries "$2" -of default=nw=1:nk=1 "$out" 2>/dev/null | head -n 1; }
codec="$(probe v:0 stream=codec_name || true)"
frames="$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of default=nw=1:nk=1 "$out" 2>/dev/null || true)"
if [ "$codec" != "h264" ] || [ -z "$frames" ] || [ "$frames" -lt 1 ]; then
  fail "No playable H.264 video was written"
fi
# The clips' frame rate, and picture and sound ending together (within one frame).
rate="$(probe v:0 stream=r_frame_rate)"
source_rate="$(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of default=nw=1:nk=1 "$work/rig/rig1.mp4")"
[ "$rate" = "$source_rate" ] || fail "The frame rate is $rate, not the clips' $source_rate"
vdur="$(probe v:0 stream=duration)"
adur="$(probe a:0 stream=duration)"
awk -v v="$vdur" -v a="$adur" -v r="$rate" 'BEGIN { split(r, q, "/"); f = q[2] / q[1]; d = v - a; if (d < 0) d = -d; exit !(v > 0 && a > 0 && d <= f + 1e-6) }' \
  || fail "Picture ($vdur s) and sound ($adur s) do not end together"
side="$(ffprobe -v error -select_streams v:0 -show_entries stream_side_data -of default=nw=1 "$out" 2>/dev/null || true)"
echo "$side" | grep -q "equirectangular" || fail "No spherical (equirectangular) metadata"
size="$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of default=nw=1:nk=1 "$out" | paste -sd x)"
echo "Rendered $frames frames of H.264 video, $size at $rate fps, $vdur s with its sound, equirectangular, into:"
echo "$out"
