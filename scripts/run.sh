#!/usr/bin/env bash
# Installs the dependencies, builds TrovefoldServer and starts it on the default data folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release -DTROVEFOLD_BUILD_TESTS=OFF
echo "Trovefold is starting: open http://127.0.0.1:${TROVEFOLD_PORT:-8765}/ in your browser"
exec build/release/server/TrovefoldServer --port "${TROVEFOLD_PORT:-8765}" "$@"
