#!/usr/bin/env bash
# Remakes the bundled sample video project samples/video/rig: the four fisheye clips of
# make-rig.sh (640 x 640, 3 seconds at 30 fps, from the bundled photographs), synchronised by
# their sound, stitched at 1.5 s and given their motions by the program's own job actions
# (build/app/dorazad-sample-project --rig), with an equirectangular 1920 x 960 MP4 as the output.
#
#   samples/video/make-rig-sample.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
out="$root/samples/video/rig"
writer="$build/app/dorazad-sample-project"
[ -x "$writer" ] || { echo "build the target dorazad-sample-project first ($writer)" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
bash "$root/samples/video/make-rig.sh" "$out" "$build" 640 3 >/dev/null
# The world is made again by make-rig.sh; the sample keeps only the clips and what they show.
rm -f "$out/world.png"
xdg="$(mktemp -d "${TMPDIR:-/tmp}/make-rig-sample.XXXXXX")"
trap 'rm -rf "$xdg"' EXIT
chmod 700 "$xdg"
QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$xdg" XDG_DATA_HOME="$xdg" XDG_CACHE_HOME="$xdg" XDG_RUNTIME_DIR="$xdg" \
  "$writer" --rig "$out/rig.vvpj" 1500 9.2 1920 "$out/rig1.mp4" "$out/rig2.mp4" "$out/rig3.mp4" "$out/rig4.mp4"
cp "$root/samples/photos/pier/LICENSE" "$out/LICENSE"
echo "$out"
