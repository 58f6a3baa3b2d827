#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test. Idempotent and non-interactive.
set -euo pipefail

packages=(
    # toolchain
    g++ cmake ninja-build ccache pkg-config git
    # libraries
    libssl-dev libutf8proc-dev libglib2.0-dev libsecret-1-dev
    libjpeg62-turbo-dev libpng-dev libgif-dev
    libcurl4-openssl-dev libexpat1-dev libzip-dev
    libcairo2-dev libfreetype-dev libqrencode-dev fonts-dejavu-core
    libjemalloc-dev
    libheif-dev libwebp-dev libtiff-dev
    # the tray launcher
    qt6-base-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev python3
    rapidjson-dev # the JSON benchmark's floor
    poppler-utils zbar-tools
    apache2 apache2-utils rclone zip
    nginx libnginx-mod-http-dav-ext lighttpd lighttpd-mod-webdav
    # photo fixtures made at test time, and the photo benchmark's reference
    libheif-examples webp libtiff-tools imagemagick libvips-tools
    dbus gnome-keyring
    # the launcher's package and its run under a virtual display with a tray (cpack's DEB dependencies come
    # from dpkg-shlibdeps)
    dpkg-dev desktop-file-utils xvfb xauth trayer xdotool
    dunst # a real notification service for the launcher's messages
    lintian appstream
    # the house's format and lint checks
    clang-format-19 clang-tidy-19
    # the page tests: Node (node:test, npm) and Chromium driven by playwright-core
    nodejs chromium
)
# The fuzz targets (built only with -DTROVEFOLD_BUILD_FUZZ=ON) need Clang; about 250 MB that CI does not use.
if [ "${1:-}" = "--fuzz" ]; then
    packages+=(clang-19 libclang-rt-19-dev)
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all ${#packages[@]} packages present"
    exit 0
fi

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
