#!/usr/bin/env bash
# Fails when a C++ file differs from what the repository's .clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
echo "formatting: all files match .clang-format"
