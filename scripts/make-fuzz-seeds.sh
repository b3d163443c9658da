#!/usr/bin/env bash
# Writes small seed corpora for the libFuzzer targets (fuzz/) into the given folder:
#   <folder>/fuzz_picture  a picture of every format and variant the picture layer reads (those of
#                          scripts/make-picture-variants.sh, which the damaged-picture table of
#                          the layer's tests damages, and a few more: CMYK, grey, layered), each
#                          behind the byte that makes the target name its file with the format's
#                          extension
#   <folder>/fuzz_picture_bounds  the same pictures as they are (that target reads no name byte)
#   <folder>/fuzz_mov      short MP4 and MOV files from ffmpeg: H.264 with AAC, PCM of several
#                          depths and channel counts, a time code track, sound only, fragmented
#                          files (a fragment at each key frame, at every frame, data offsets from
#                          the fragment's own box) and one cut inside a fragment
#   <folder>/fuzz_decode   short clips of the containers the decode pipe reads by their packets
#                          (H.264 in AVI with and without B-frames, MPEG-2 in a program stream,
#                          Matroska) and MP4s (whole, fragmented, and with its tables in front,
#                          whole and cut short), each behind the byte that names its extension
#   <folder>/fuzz_xml_text the rig sample's project as UTF-8, ISO-8859-1 and windows-1252 by their
#                          declarations, UTF-16 and UTF-32 behind their byte-order marks, and one
#                          naming an encoding that cannot be read
# Seeds are made in the build tree (scripts/fuzz.sh puts them in build-fuzz/fuzz-seeds), never
# kept in the repository.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:?usage: make-fuzz-seeds.sh <folder>}"
mkdir -p "$out/fuzz_picture" "$out/fuzz_picture_bounds" "$out/fuzz_mov" "$out/fuzz_decode" "$out/fuzz_xml_text"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# ---- pictures -------------------------------------------------------------------------------
# The picture target takes its file's extension from the input's first byte: bits 0-5 index its
# list of extensions (read here from its source, so that both stay in step).
mapfile -t extensions < <(sed -n '/kExtensions\[\] = {/,/};/p' "$root/fuzz/picture_fuzzer.cpp" |
                          grep -o '"[^"]*"' | tr -d '"')
index() {  # extension -> its place in the list
    local i
    for i in "${!extensions[@]}"; do
        if [ "${extensions[$i]}" = "$1" ]; then
            echo "$i"
            return
        fi
    done
    echo "make-fuzz-seeds.sh: the picture target has no extension '$1'" >&2
    exit 1
}
byte() { printf "\\x$(printf %02x "$1")"; }
# name extension source [upper]: the seed of the source picture in a file of that extension (in
# upper case with a fourth argument).
seed() {
    local i
    i="$(index "$2")"
    [ $# -ge 4 ] && i=$(( i | 0x40 ))
    { byte "$i"; cat "$3"; } > "$out/fuzz_picture/$1"
    cp "$3" "$out/fuzz_picture_bounds/$1"
}

cd "$work"
# Every variant of the damaged-picture table.
sh "$root/scripts/make-picture-variants.sh" "$work"
# A few more the table has no need of.
im() { convert -size 24x16 gradient:'#2050a0-#d0a040' "$@"; }
im -colorspace Gray grey.jpg
im -colorspace CMYK cmyk.jpg
im -alpha set -channel A -evaluate set 50% +channel alpha.tif
im -colorspace CMYK cmyk.tif
im -alpha set layered.psd
im rgb.hdr
im rgb.dpx
im rgb.bmp
im -type Palette palette.bmp
im -type Palette -compress RLE bmp3:rle8.bmp
im -colors 16 -type Palette -compress RLE bmp3:rle4.bmp
im -alpha set -channel A -evaluate set 50% +channel bmp4:alpha.bmp
im rgb.gif
convert -size 24x16 gradient:red-blue \( -size 24x16 gradient:green-yellow \) -delay 10 -loop 0 \
        -layers optimize animated.gif
im rgb.webp
im -define webp:lossless=true -alpha set -channel A -evaluate set 50% +channel lossless.webp
im rgb.jp2
im rgb.j2k
im rgb.ppm
im -compress none text.ppm
im -colorspace Gray -compress none text.pgm
im -colorspace Gray grey.pgm
im -monochrome mono.pbm
im rgb.pfm
im rgb.tga

for f in *; do
    seed "$f" "${f##*.}" "$f"
done
# Pictures under names of other formats, in upper case and without extension.
seed upper.TIF tif tiff-lzw.tif upper
seed noext-png "" png-8-bit.png
seed jpeg-as-mov mov jpeg-baseline.jpg
seed png-as-tga tga png-8-bit.png
seed exr-as-pic pic exr-zip-half.exr
rm -f "$work"/*

# ---- movies ---------------------------------------------------------------------------------
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
video=(-f lavfi -i testsrc=size=32x32:rate=10:duration=0.3)
tone() { echo "-f lavfi -i sine=frequency=440:sample_rate=$1:duration=0.2"; }
x264=(-c:v libx264 -preset ultrafast -g 2 -pix_fmt yuv420p)

ff "${video[@]}" $(tone 48000) "${x264[@]}" -c:a aac -b:a 32k -ac 2 h264-aac-stereo.mp4
ff "${video[@]}" $(tone 48000) "${x264[@]}" -c:a aac -b:a 32k -ac 2 -movflags +faststart h264-aac-faststart.mov
ff "${video[@]}" $(tone 44100) "${x264[@]}" -c:a aac -b:a 64k -ac 6 h264-aac-6ch.mp4
ff "${video[@]}" $(tone 8000) "${x264[@]}" -c:a pcm_s16le -ac 1 h264-pcm16-mono.mov
ff "${video[@]}" $(tone 8000) "${x264[@]}" -c:a pcm_s24le -ac 4 h264-pcm24-4ch.mov
ff "${video[@]}" $(tone 8000) "${x264[@]}" -c:a pcm_s16le -ac 2 -timecode 01:02:03:04 h264-pcm-timecode.mov
ff "${video[@]}" "${x264[@]}" -bf 2 h264-bframes.mp4
ff $(tone 8000) -c:a pcm_s16be -ac 8 pcm-8ch.mov
ff $(tone 48000) -c:a aac -b:a 32k -ac 1 aac-mono.m4a
ff "${video[@]}" $(tone 48000) $(tone 48000) -map 0 -map 1 -map 2 "${x264[@]}" -c:a aac -b:a 32k two-sound-tracks.mp4
# Fragmented files as recording apps write them: a fragment at each key frame, at every frame, and
# with the fragments' data offsets counted from their own 'moof'; one cut inside a fragment.
ff "${video[@]}" $(tone 48000) "${x264[@]}" -c:a aac -b:a 32k -movflags frag_keyframe+empty_moov fragmented-keyframe.mp4
ff "${video[@]}" $(tone 48000) "${x264[@]}" -c:a aac -b:a 32k -movflags frag_every_frame+empty_moov fragmented-every-frame.mp4
ff "${video[@]}" $(tone 48000) "${x264[@]}" -bf 2 -c:a aac -b:a 32k -movflags frag_keyframe+empty_moov+default_base_moof fragmented-base-moof.mov
head -c "$(( $(stat -c %s "$work/fragmented-keyframe.mp4") * 2 / 3 ))" "$work/fragmented-keyframe.mp4" >"$work/fragmented-cut.mp4"
cp "$work"/* "$out/fuzz_mov/"
rm -f "$work"/*

# ---- clips of the decode pipe ---------------------------------------------------------------
# The decode target takes its file's extension from the input's first byte (its list: mp4 avi
# mpg mkv mov ts).
clip() {  # name, extension byte, ffmpeg arguments...
    local name="$1" byte="$2"
    shift 2
    ff "$@" "$work/$name"
    { printf "\\x$byte"; cat "$work/$name"; } >"$out/fuzz_decode/$name"
}
clip h264-aac.mp4 00 "${video[@]}" $(tone 48000) "${x264[@]}" -bf 2 -c:a aac -b:a 32k
clip h264-bframes.avi 01 -i "$work/h264-aac.mp4" -c copy
clip h264-nobframes.avi 01 "${video[@]}" $(tone 48000) "${x264[@]}" -bf 0 -c:a pcm_s16le
clip mpeg2-mp2.mpg 02 "${video[@]}" $(tone 48000) -c:v mpeg2video -g 3 -c:a mp2
clip h264.mkv 03 "${video[@]}" "${x264[@]}"
clip h264-aac-fragmented.mp4 00 "${video[@]}" $(tone 48000) "${x264[@]}" -bf 2 -c:a aac -b:a 32k -movflags frag_keyframe+empty_moov+default_base_moof
clip h264-aac-faststart.mp4 00 "${video[@]}" $(tone 48000) "${x264[@]}" -bf 2 -c:a aac -b:a 32k -movflags +faststart
head -c "$(( $(stat -c %s "$out/fuzz_decode/h264-aac-faststart.mp4") * 2 / 3 ))" "$out/fuzz_decode/h264-aac-faststart.mp4" >"$out/fuzz_decode/h264-aac-faststart-cut.mp4"
# ---- project texts ---------------------------------------------------------------------------
project="$root/samples/video/rig/rig.vvpj"
xml="$out/fuzz_xml_text"
head -c 4000 "$project" >"$xml/utf8.vvpj"
for enc in ISO-8859-1 windows-1252; do
    { printf '<?xml version="1.0" encoding="%s"?>\n<project name="rig\xe91\x80"/>\n' "$enc"; } >"$xml/$enc.vvpj"
done
printf '<?xml version="1.0" encoding="x-unknown"?>\n<project/>\n' >"$xml/unknown.vvpj"
for enc in UTF-16LE UTF-16BE UTF-32LE UTF-32BE; do
    { printf '\xef\xbb\xbf' | iconv -f UTF-8 -t "$enc"; head -c 2000 "$project" | iconv -f UTF-8 -t "$enc"; } >"$xml/$enc.vvpj"
done
echo "seeds: $(ls "$out/fuzz_picture" | wc -l) pictures ($(ls "$out/fuzz_picture_bounds" | wc -l) for the bounds), $(ls "$out/fuzz_mov" | wc -l) movies, $(ls "$out/fuzz_decode" | wc -l) clips, $(ls "$out/fuzz_xml_text" | wc -l) project texts in $out"
