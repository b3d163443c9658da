#!/usr/bin/env bash
# Remakes the bundled sample video project samples/video/pier from the three pier photographs:
# each photograph, cropped to an even size for H.264 (500 x 374), becomes a 3-second 25 fps clip
# and the clip's first-frame picture beside it; the project itself is written by the program's
# own project writer (build/app/dorazad-sample-project), with the cameras of
# samples/photos/pier/pier.pto and an MP4 output.
#
#   samples/video/make-pier.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
photos="$root/samples/photos/pier"
out="$root/samples/video/pier"
writer="$build/app/dorazad-sample-project"
[ -x "$writer" ] || { echo "build the target dorazad-sample-project first ($writer)" >&2; exit 1; }

mkdir -p "$out"
for i in 1 2 3; do
  clip="$out/pier$i.mp4"
  ffmpeg -v error -y -i "$photos/$i.JPG" -vf "crop=500:374:0:0" -q:v 3 "$clip.jpg"
  ffmpeg -v error -y -loop 1 -framerate 25 -i "$clip.jpg" -t 3 -r 25 -c:v libx264 -preset medium -crf 23 \
    -threads 1 -pix_fmt yuv420p -timecode 10:00:00:00 -map_metadata -1 -fflags +bitexact "$clip"
done
QT_QPA_PLATFORM=offscreen "$writer" "$photos/pier.pto" "$out/pier.vvpj" "$out/pier1.mp4" "$out/pier2.mp4" "$out/pier3.mp4"
cp "$photos/LICENSE" "$out/LICENSE"
echo "$out"
