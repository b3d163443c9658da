#!/usr/bin/env bash
# Installs what is missing, builds the program and runs its main job on the bundled sample.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZEVRA_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$(nproc)"

app="$build/app/dorazad"
if [ ! -x "$app" ]; then
  echo "The application is not built yet: only the libraries and their tests exist so far." >&2
  exit 1
fi
exec "$app" "$@"
