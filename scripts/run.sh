#!/usr/bin/env bash
# The viewer's main job on its embedded default: build the release viewer and run it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# The viewer with the tools a content maker runs beside it, and the benches the README names.
cmake --build build/release --target lumora lumora-backend lumora-content lumora-targets \
    lumora-bundle video_bench render_bench vision_bench cache_bench backend_bench audio_bench \
    json_bench frame_bench bundle_bench record_bench cloud_bench qr_bench
exec build/release/app/lumora "$@"
