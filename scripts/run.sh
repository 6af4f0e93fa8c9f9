#!/usr/bin/env bash
# The viewer's main job on its embedded default: build the release viewer and run it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# The viewer with the tools a content maker runs beside it.
cmake --build build/release --target lumora lumora-backend lumora-content lumora-targets
exec build/release/app/lumora "$@"
