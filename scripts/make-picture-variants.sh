#!/bin/sh
# Writes one small good picture of every format and variant the picture layer reads into the
# given folder, named <format>-<variant>.<extension>: the damaged-picture table of the layer's
# tests damages each of them, and scripts/make-fuzz-seeds.sh makes its picture seeds of them.
# The pictures are 48 x 32 pixels, unless their name ends in another size, whose colour changes
# along both axes (so that strips, tiles, planes and interlacing each hold different samples). Needs ImageMagick, libtiff's tools, oiiotool (OpenEXR)
# and exiftool; a HEIF or AVIF picture is left out where ImageMagick cannot write it.
set -eu
out="${1:?usage: make-picture-variants.sh <folder>}"
mkdir -p "$out"
cd "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

base="$work/base.png"
convert -size 48x32 gradient:'#102000-#20f060' \( -size 32x48 gradient:'#e00010-#1000d0' -rotate 90 \) \
        -compose plus -composite -depth 8 "PNG24:$base"
alpha="$work/alpha.png"
convert "$base" \( -size 48x32 gradient:'#ffffff-#303030' \) -alpha off -compose copy_opacity -composite \
        "PNG32:$alpha"
grey="$work/grey.png"
convert "$base" -colorspace Gray "$grey"

im() {  # source target [options...]
    src="$1"
    dst="$2"
    shift 2
    convert "$src" "$@" "$dst"
}

# TIFF: several strips of eight rows unless tiled.
strips="-define tiff:rows-per-strip=8"
im "$base" tiff-none.tif $strips -compress None
im "$base" tiff-lzw.tif $strips -compress LZW
im "$base" tiff-deflate.tif $strips -compress Zip
im "$base" tiff-jpeg.tif $strips -compress JPEG
im "$base" tiff-packbits.tif $strips -compress RLE
im "$base" tiff-cmyk.tif $strips -colorspace CMYK -units PixelsPerCentimeter -density 40 -compress LZW
im "$base" tiff-tiled.tif -define tiff:tile-geometry=16x16 -compress LZW
im "$base" tiff-planar.tif $strips -interlace plane -compress LZW
# One strip a plane, taller than the rows a reader reads at once (its name gives its size).
convert "$base" -resize 48x300\! -define tiff:rows-per-strip=300 -interlace plane -compress LZW \
        tiff-planar-one-strip-48x300.tif
# Separate planes of CMYK (ImageMagick writes CMYK interleaved: libtiff's tiffcp parts it), of
# signed integers and of halves.
im "$base" "$work/cmyk.tif" -colorspace CMYK -compress None
tiffcp -p separate -c lzw -r 8 "$work/cmyk.tif" tiff-planar-cmyk.tif
convert "$base" -resize 48x300\! -colorspace CMYK -alpha set -compress None "$work/cmyk-alpha.tif"
tiffcp -p separate -c zip -r 300 "$work/cmyk-alpha.tif" tiff-planar-cmyk-alpha-one-strip-48x300.tif
im "$base" tiff-planar-signed.tif $strips -interlace plane -define quantum:format=signed -compress RLE
convert "$base" -resize 48x300\! -define tiff:rows-per-strip=300 -interlace plane -depth 16 \
        -define quantum:format=floating-point -compress Zip tiff-planar-half-one-strip-48x300.tif
im "$base" tiff-16-bit.tif $strips -depth 16 -compress Zip
im "$base" tiff-float.tif $strips -depth 32 -define quantum:format=floating-point -compress Zip

# PNG
im "$base" PNG24:png-8-bit.png
im "$base" PNG48:png-16-bit.png -depth 16
im "$base" PNG8:png-palette.png -colors 16
im "$base" PNG24:png-interlaced.png -interlace PNG
im "$alpha" PNG32:png-alpha.png

# JPEG, the baseline one with an EXIF block
im "$base" jpeg-baseline.jpg -quality 90
exiftool -q -overwrite_original -Make=Vexan -Model='VX One' jpeg-baseline.jpg
im "$base" jpeg-progressive.jpg -quality 90 -interlace Plane

# BMP
im "$base" BMP3:bmp-24-bit.bmp -type TrueColor
im "$alpha" BMP:bmp-32-bit.bmp -type TrueColorAlpha
im "$base" BMP3:bmp-palette.bmp -colors 200 -type Palette -compress None
im "$base" BMP3:bmp-run-length.bmp -colors 200 -type Palette -compress RLE

# GIF: a still picture and two frames
im "$base" gif-still.gif
convert "$base" \( "$base" -negate \) -delay 10 -loop 0 gif-animated.gif

# PSD
im "$base" psd-rle.psd -compress RLE
im "$base" psd-raw.psd -compress None
im "$alpha" psd-alpha.psd -compress RLE
im "$base" psd-cmyk.psd -colorspace CMYK -units PixelsPerInch -density 150 -compress RLE

# OpenEXR
oiiotool "$base" -d half --compression zip -o exr-zip-half.exr
oiiotool "$base" -d half --compression piz -o exr-piz-half.exr
oiiotool "$base" -d float --compression piz -o exr-piz-float.exr
oiiotool "$base" -d float --compression zip -o exr-zip-float.exr
oiiotool "$base" -d half --compression zip --tile 16 16 -o exr-tiled.exr

# Radiance, run-length coded lines
im "$base" hdr-rle.hdr

# DPX
im "$base" dpx-8-bit.dpx -depth 8
im "$base" dpx-10-bit.dpx -depth 10
im "$base" dpx-16-bit.dpx -depth 16

# PNM
im "$grey" pnm-p2.pgm -compress None
im "$base" pnm-p3.ppm -compress None
im "$base" pnm-p4.pbm -monochrome
im "$grey" pnm-p5.pgm
im "$base" pnm-p6.ppm
im "$base" pnm-pfm.pfm -endian LSB -depth 32 -define quantum:format=floating-point

# WebP
im "$base" webp-lossy.webp -quality 80
im "$base" webp-lossless.webp -define webp:lossless=true

# JPEG 2000: a JP2 file and a raw codestream
im "$base" jpeg2000-jp2.jp2
im "$base" jpeg2000-codestream.j2k

# HEIF and AVIF
im "$base" heif-heic.heic -quality 90 2>/dev/null || rm -f heif-heic.heic
im "$base" heif-avif.avif -quality 90 2>/dev/null || rm -f heif-avif.avif

# Each variant is what its name says.
check() {  # file expected what: identify's -format text, or the first bytes without one
    [ -e "$1" ] || return 0
    if [ -n "$3" ]; then
        got="$(identify -format "$3" "$1[0]" 2>/dev/null || true)"
    else
        got="$(head -c 32 "$1" | tr -c '[:alnum:]' .)"
    fi
    case "$got" in
        *"$2"*) ;;
        *) echo "make-picture-variants.sh: $1 is not $2 ($got)" >&2; exit 1 ;;
    esac
}
check tiff-lzw.tif LZW %C
check tiff-deflate.tif Zip %C
check tiff-jpeg.tif JPEG %C
check tiff-packbits.tif RLE %C
check bmp-run-length.bmp RLE %C
check jpeg-progressive.jpg JPEG %C
check bmp-palette.bmp None %C
check heif-avif.avif avif ''
check tiff-planar-cmyk.tif CMYK %[colorspace]
check tiff-planar-cmyk-alpha-one-strip-48x300.tif cmyka %[channels]
for f in tiff-planar.tif tiff-planar-one-strip-48x300.tif tiff-planar-cmyk.tif \
         tiff-planar-cmyk-alpha-one-strip-48x300.tif tiff-planar-signed.tif tiff-planar-half-one-strip-48x300.tif; do
    tiffinfo "$f" 2>/dev/null | grep -q 'Planar Configuration: separate' ||
        { echo "make-picture-variants.sh: $f is not planar" >&2; exit 1; }
done
