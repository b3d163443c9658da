#!/bin/sh
# Writes the pictures the picture-reading tests use into the given folder: JPEGs with EXIF of
# fictional cameras, layouts the reader refuses, a camera side file and a large picture for the
# thumbnail mode. Needs ImageMagick and exiftool.
set -eu
out="$1"
mkdir -p "$out"
cd "$out"

exif() {
    exiftool -q -overwrite_original "$@"
}

convert -size 640x480 gradient:'#4060a0-#c0a060' exif.jpg
exif -Make=Vexan -Model='VX One' -Software='VX firmware 2.1' -Orientation=1 -n \
     -ExposureTime=0.01 -FNumber=8 -ISO=200 -ExposureCompensation=-0.6666667 \
     -FocalLength=4.5 -FocalLengthIn35mmFormat=24 -DateTimeOriginal='2021:06:15 13:45:30' \
     -GPSLatitudeRef=S -GPSLatitude=48.856666667 -GPSLongitudeRef=W -GPSLongitude=2.350833333 \
     -GPSAltitudeRef=1 -GPSAltitude=123.4 -GPSImgDirectionRef=T -GPSImgDirection=123.4 \
     -UserComment='FOV: 360 x 180 ~ 10' exif.jpg

convert -size 320x240 xc:'#808040' fisheye.jpg
exif -Make=Vexan -Model='VX Round' -FocalLength=2.5 -FocalLengthIn35mmFormat=10 fisheye.jpg

convert -size 320x240 xc:'#408080' plane.jpg
exif -Make='Orlen Optics' -Model='OR 7' -FocalLength=10 -ExifImageWidth=4000 -ExifImageHeight=3000 \
     -FocalPlaneXResolution=4000 -FocalPlaneYResolution=4000 -FocalPlaneResolutionUnit=inches plane.jpg

convert -size 64x48 xc:'#777777' -colorspace Gray -type Grayscale grey.jpg
convert -size 64x48 xc:red -colorspace CMYK cmyk.jpg
convert -size 64x48 xc:red -colorspace Lab lab.tif
convert -size 64x48 xc:red -define tiff:tile-geometry=16x16 tiled.tif
convert -size 64x48 xc:blue IMG_0001.JPG
cp IMG_0001.JPG IMG_0001.THM
convert -size 4000x3000 gradient:'#204080-#a0c040' big.jpg
convert -size 100x80 xc:'#806040' small.jpg
