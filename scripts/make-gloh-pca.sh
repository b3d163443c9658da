#!/bin/sh
# Recomputes the GLOH reduction resources (ZFeatures/resources/GLOH_PCA_144to*.xml) from the
# training set described in scripts/gloh-pca/GlohPcaTool.cpp. Usage: make-gloh-pca.sh [build dir]
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
ninja -C "$build" gloh_pca_tool
QT_QPA_PLATFORM=offscreen "$build/ZFeatures/gloh_pca_tool" "$root/samples" "$root/ZFeatures/resources"
