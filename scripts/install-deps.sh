#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the program need.
# Idempotent: only missing packages are installed, so a second run takes seconds.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  qtbase5-dev qtdeclarative5-dev qtmultimedia5-dev libqt5opengl5-dev libqt5sql5-sqlite
  libqt5svg5-dev qttools5-dev qttools5-dev-tools qml-module-qtquick2 qml-module-qtquick-controls2
  qml-module-qtquick-layouts qml-module-qtquick-window2 qtquickcontrols2-5-dev
  libeigen3-dev libceres-dev libflann-dev liblz4-dev libboost-dev libboost-graph-dev libtbb-dev
  libglew-dev libvlc-dev vlc-plugin-base libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libopenimageio-dev libexiv2-dev libraw-dev libturbojpeg0-dev libjpeg62-turbo-dev libtiff-dev liblzo2-dev zlib1g-dev
  imagemagick libimage-exiftool-perl openimageio-tools ffmpeg mediainfo
  libwildmagic-dev libsuitesparse-dev liblapacke-dev libopenblas-dev
  sqlite3 libgtest-dev libgmock-dev libbenchmark-dev libopencv-dev libopencv-contrib-dev libomp-14-dev enblend hugin-tools libtiff-tools exiv2 pfstools pfstmo
  xvfb xauth x11-utils libgl1-mesa-dri libgl-dev libegl-dev mesa-utils libxcb1-dev
  qml-module-qtquick-controls
  qml-module-qtquick-dialogs
  libkissfft-dev python3-scipy
  clang libclang-rt-14-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-good gstreamer1.0-libav
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
  else
    echo "install-deps: ${#missing[@]} package(s) missing and this user cannot install them (not root, no sudo)." >&2
    echo "install-deps: run as root:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
fi
echo "install-deps: installing ${#missing[@]} package(s): ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
