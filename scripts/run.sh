#!/usr/bin/env bash
# Installs the dependencies, builds TrovefoldServer and starts it on the default data folder.
# Extra arguments go to the server (for example --data-dir <folder>); TROVEFOLD_PORT picks another port.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTROVEFOLD_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target TrovefoldServer --parallel "$(nproc)"
# The server treats a folder "data" beside its executable as an older installation to migrate; in the build
# tree that name is CMake's folder for server/data, so run a copy from a folder of its own.
mkdir -p build/release/app
cp -f build/release/server/TrovefoldServer build/release/app/TrovefoldServer
port="${TROVEFOLD_PORT:-8765}"
browser=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    # No graphical session: nothing could show a browser window, so just say where the page is.
    browser=(--no-browser)
    echo "Trovefold is starting: open http://127.0.0.1:${port}/ in your browser (Ctrl+C stops it)"
else
    echo "Trovefold is starting on http://127.0.0.1:${port}/ (Ctrl+C stops it)"
fi
exec build/release/app/TrovefoldServer --port "${port}" "${browser[@]}" "$@"
