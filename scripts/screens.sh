#!/usr/bin/env bash
# Pictures of the main screen and its menu screens for the README: runs the screens scenario in
# the headless viewer (portrait and landscape, English and Thai) and copies what it saved to
# docs/screens.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target lumora -j "${JOBS:-$(nproc)}"
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
build/release/app/lumora --headless --quiet --scenario scenarios/screens.json --data-dir "$data"
mkdir -p docs/screens
cp "$data"/screens/*.png docs/screens/
echo "pictures: docs/screens ($(ls "$data"/screens | wc -l) files)"
