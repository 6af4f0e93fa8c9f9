#!/usr/bin/env bash
# Installs the Debian packages the build needs when they are missing.
# As root it runs apt-get itself; otherwise it prints the command to run.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libglm-dev nlohmann-json3-dev libcli11-dev libcpp-httplib-dev libsqlite3-dev
    libpq-dev postgresql nginx python3
    libcurl4-openssl-dev libssl-dev
    libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev ffmpeg
    libopencv-dev libpng-dev libjpeg-dev
    libepoxy-dev libegl-dev libegl1-mesa-dev libgl1-mesa-dri libgbm-dev
    libfreetype-dev libharfbuzz-dev libfontconfig-dev libthai-dev fonts-dejavu-core fonts-thai-tlwg
    libsdl2-dev libasound2-dev libx11-dev libxtst-dev xvfb xauth curl
    libzip-dev libtinygltf-dev libstb-dev libsndfile1-dev libzxing-dev
    libdraco-dev
    xdg-utils xdg-user-dirs
    chromium nodejs
)
# npm comes with some builds of nodejs; Debian's own package only where the command is missing.
if ! command -v npm >/dev/null 2>&1; then
    PACKAGES+=(npm)
fi

missing=()
for package in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Run as root: apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
