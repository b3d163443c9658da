#!/usr/bin/env bash
# Makes the clips of a four-camera fisheye rig from the bundled photographs.
#
# The world: the photographs of the pier, hill and ledge scripts rendered by the program's own
# still renderer into one equirectangular panorama (turned 0, 120 and 240 degrees apart), laid
# over the first tower photograph stretched across the whole sphere, so that every direction
# shows some picture. The world turns about the vertical axis by one panorama pixel a frame.
#
# The rig: four circular fisheye cameras of 190 degrees (ffmpeg's v360 filter, black outside the
# image circle, which touches the four sides of the square frame) looking at yaws 0, 90, 180 and
# -90 degrees. Clip c starts OFFSETS[c] frames before the others' timeline: its frame k shows the
# world of timeline frame k - OFFSETS[c], and its sound (1 kHz bursts at 0.6, 1.3 and 2.2 s of
# the timeline) is delayed by the same amount. H.264 + AAC in MP4.
#
#   samples/video/make-rig.sh <output folder> [build folder] [side] [seconds] [shift] [fov] [yaws] [turn] [fps]
#
# side: the clips' frame size in pixels (even; default 960); seconds: their length (default 4);
# shift: "dx,dy", how far the image circle's centre lies from the frame's centre in pixels, right
# and down (default 0,0), as on a lens mounted off the sensor's centre (the same on every camera);
# fov: the lenses' field in degrees (default 190); yaws: the cameras' yaws, "0,180" for a
# dual-fisheye rig of two lenses back to back (default 0,90,180,-90 as above; clip c starts
# 0, 7, 3, 12 frames late in turn).
# turn: "steady" (default, one pixel a frame) or "varying": the world stands, then turns by six
# pixels a frame, in bursts of irregular lengths and spacing (the list "bursts" below), so that
# the clips' motion alone tells their offsets; or "handheld": a hand-held swing, the rate of turn
# rate(t) = 7 + 41 sin(2 pi t / 3.7) degrees a second at time t of the timeline, swinging smoothly
# between -34 and +48 degrees a second (a net turn of 7 degrees a second), so that the world
# stands at 2048/360 (7 t + 41 * 3.7 / (2 pi) (1 - cos(2 pi t / 3.7))) panorama pixels, rounded to
# the whole pixel (the crop moves by whole pixels: the truth of every frame is that rounded
# position, at most half a panorama pixel, 0.09 degrees, from the smooth swing, and the error
# never adds up because each frame's position is computed afresh).
# fps: the clips' frame rate (default 30); the steady world turns by one pixel a frame at any
# rate, the hand-held swing keeps its rate a second.
# Writes rig1.mp4 ... rig<n>.mp4, world.png (the turning world's first frame) and rig.txt (the
# truth: frame rate, world width, turn in pixels a frame, or "turn varying", or "turn handheld
# <mean> <swing> <period>" (the rate of turn in degrees a second and its period in seconds), side,
# seconds, the circle's shift, per clip its yaw and start offset in frames) into the output folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${1:?usage: make-rig.sh <output folder> [build folder] [side] [seconds] [shift] [fov] [yaws] [turn] [fps]}"
build="${2:-$root/build}"
side="${3:-960}"
seconds="${4:-4}"
circleShift="${5:-0,0}"
fov="${6:-190}"
yawList="${7:-0,90,180,-90}"
turn="${8:-steady}"
fps="${9:-30}"
worldWidth=2048
[[ "$fov" =~ ^[0-9]+$ ]] && [ "$fov" -ge 90 ] && [ "$fov" -le 360 ] || { echo "the field must be whole degrees from 90 to 360" >&2; exit 1; }
[[ "$yawList" =~ ^-?[0-9]+(,-?[0-9]+){0,3}$ ]] || { echo "the yaws must be one to four whole degrees, separated by commas" >&2; exit 1; }
IFS=, read -r -a yaws <<<"$yawList"
# The varying turn: bursts of turnSpeed pixels a frame, "first frame:frames" on the timeline.
turnSpeed=6
# The hand-held turn: rate(t) = handMean + handSwing sin(2 pi t / handPeriod) degrees a second.
handMean=7
handSwing=41
handPeriod=3.7
bursts=(0:9 15:5 27:12 46:4 55:8 70:15 92:6 104:10 121:4 131:13 152:7 166:5 178:11 197:6 210:9 226:5 238:8 252:6)
offsets=(0 7 3 12)
photos="$root/samples/photos"
writer="$build/app/dorazad-sample-project"
[ -x "$writer" ] || { echo "build the target dorazad-sample-project first ($writer)" >&2; exit 1; }
case "$side" in ''|*[!0-9]*) echo "the side must be a number of pixels" >&2; exit 1;; esac
[ $((side % 2)) -eq 0 ] && [ "$side" -ge 64 ] || { echo "the side must be even and at least 64" >&2; exit 1; }
[[ "$fps" =~ ^[0-9]+$ ]] && [ "$fps" -ge 1 ] && [ "$fps" -le 120 ] || { echo "the frame rate must be whole frames a second from 1 to 120" >&2; exit 1; }
case "$turn" in steady|varying|handheld) ;; *) echo "the turn must be steady, varying or handheld" >&2; exit 1;; esac
[[ "$circleShift" =~ ^-?[0-9]+,-?[0-9]+$ ]] || { echo "the shift must be two whole numbers of pixels, dx,dy" >&2; exit 1; }
dx="${circleShift%,*}"
dy="${circleShift#*,}"
ax="${dx#-}"
ay="${dy#-}"
[ "$ax" -lt $((side / 4)) ] && [ "$ay" -lt $((side / 4)) ] || { echo "the shift must stay below a quarter of the side" >&2; exit 1; }

mkdir -p "$out"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/make-rig.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT

# The world, rendered by the still renderer, over the stretched background photograph.
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$tmp" "$writer" --world "$tmp/patches.png" "$worldWidth" \
  "$photos/pier/pier.pto@0" "$photos/hill/hill.pto@120" "$photos/ledge/ledge.pto@240" >/dev/null
ffmpeg -v error -y -i "$photos/uttower/uttower_left.jpg" -i "$tmp/patches.png" -filter_complex \
  "[0:v]scale=${worldWidth}:$((worldWidth / 2)),format=rgba[bg];[bg][1:v]overlay,format=rgb24" \
  -frames:v 1 "$out/world.png"

# Black outside the image circle.
centre="$(awk -v s="$side" 'BEGIN { printf "%.1f", (s - 1) / 2 }')"
ffmpeg -v error -y -f lavfi -i "color=black:s=${side}x${side},format=rgba" -vf \
  "geq=r=0:g=0:b=0:a='if(lte(hypot(X-${centre},Y-${centre}),${side}/2),0,255)'" -frames:v 1 "$tmp/mask.png"

{
  echo "fps $fps"
  echo "world $worldWidth"
  case "$turn" in
    steady) echo "turn 1";;
    varying) echo "turn varying";;
    handheld) echo "turn handheld $handMean $handSwing $handPeriod";;
  esac
  echo "side $side"
  echo "seconds $seconds"
  echo "shift $dx $dy"
  echo "fov $fov"
} >"$out/rig.txt"
for ((c = 0; c < ${#yaws[@]}; ++c)); do
  o="${offsets[$c]}"
  yaw="${yaws[$c]}"
  clip="$out/rig$((c + 1)).mp4"
  # Timeline frame g = k - o: the world starts o pixels back (the scroll filter moves the
  # picture the other way from its start position).
  hpos="$(awk -v o="$o" -v w="$worldWidth" 'BEGIN { printf "%.10f", (o % w) / w }')"
  delay="$(awk -v o="$o" -v f="$fps" 'BEGIN { printf "%.10f", o / f }')"
  if [ "$turn" = steady ]; then
    move="scroll=horizontal=1/${worldWidth}:hpos=${hpos}"
  elif [ "$turn" = handheld ]; then
    # Timeline frame g = n - o stands at k1 g + k2 (1 - cos(w g)) pixels: k1 the mean turn in
    # pixels a frame, k2 the swing's reach in pixels, w its angle a frame.
    read -r k1 k2 w < <(awk -v W="$worldWidth" -v f="$fps" -v m="$handMean" -v a="$handSwing" -v T="$handPeriod" \
      'BEGIN { pi = atan2(0, -1); printf "%.12f %.12f %.12f\n", W / 360 * m / f, W / 360 * a * T / (2 * pi), 2 * pi / (f * T) }')
    g="(n-${o})"
    position="${k1}*${g}+${k2}*(1-cos(${w}*${g}))"
    move="split[w1][w2];[w1][w2]hstack,crop=w=${worldWidth}:h=ih:x='mod(round(${position})\,${worldWidth})'"
  else
    # Two worlds side by side, cut at the position of timeline frame n - o.
    g="(n-${o})"
    position=""
    for b in "${bursts[@]}"; do
      position="${position}+${turnSpeed}*${b#*:}*clip((${g}-${b%:*})/${b#*:}\,0\,1)"
    done
    move="split[w1][w2];[w1][w2]hstack,crop=w=${worldWidth}:h=ih:x='mod(round(${position})\,${worldWidth})'"
  fi
  burst="(between(t-${delay},0.6,0.7)+between(t-${delay},1.3,1.35)+between(t-${delay},2.2,2.32))"
  ffmpeg -v error -y -loop 1 -framerate "$fps" -i "$out/world.png" -i "$tmp/mask.png" \
    -f lavfi -i "aevalsrc='0.5*${burst}*sin(2*PI*1000*(t-${delay}))':s=48000:c=mono:d=${seconds}" \
    -filter_complex "[0:v]${move},\
v360=input=equirect:output=fisheye:h_fov=${fov}:v_fov=${fov}:yaw=${yaw}:w=${side}:h=${side},format=rgba[f];\
[f][1:v]overlay,pad=w=iw+$((2 * ax)):h=ih+$((2 * ay)):x=$((ax + dx)):y=$((ay + dy)):color=black,\
crop=${side}:${side}:${ax}:${ay},format=yuv420p[v]" \
    -map "[v]" -map 2:a -t "$seconds" -r "$fps" -c:v libx264 -preset veryfast -crf 20 -g "$fps" -threads 2 \
    -c:a aac -b:a 96k -map_metadata -1 -fflags +bitexact "$clip"
  echo "clip $((c + 1)) yaw $yaw offset $o" >>"$out/rig.txt"
done
echo "$out"
