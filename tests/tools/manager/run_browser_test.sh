#!/usr/bin/env bash
# The content manager's browser test: finds chromium (LUMORA_CHROMIUM, else on PATH), installs
# puppeteer-core when it is missing and runs manager_browser_test.mjs. Without chromium it skips
# (exit 77) and says why; on CI, which installs chromium, a missing one fails.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
chromium="${LUMORA_CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}"
if [ -z "$chromium" ] || [ ! -x "$chromium" ]; then
    if [ "${CI:-}" = "true" ]; then
        echo "chromium is not installed, and CI must run the content manager's browser test" >&2
        exit 1
    fi
    echo "SKIPPED: chromium is not installed, so the content manager's browser test cannot run"
    echo "(install it with scripts/bootstrap.sh, or set LUMORA_CHROMIUM to its path)"
    exit 77
fi
bash "$here/setup.sh"
exec node "$here/manager_browser_test.mjs" "$@" "$chromium"
