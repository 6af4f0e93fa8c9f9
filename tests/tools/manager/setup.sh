#!/usr/bin/env bash
# Installs the browser tests' npm packages (puppeteer-core, which drives the installed chromium
# and downloads no browser of its own) into this folder, from the committed lock file.
set -euo pipefail
cd "$(dirname "$0")"
if [ -f node_modules/puppeteer-core/package.json ] &&
    [ node_modules/.package-lock.json -nt package-lock.json ]; then
    exit 0
fi
export PUPPETEER_SKIP_DOWNLOAD=1
npm ci --no-audit --no-fund --loglevel=error
