#!/usr/bin/env bash
# Installs the dependencies, builds everything with AddressSanitizer and UBSan, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
scripts/build.sh build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTROVEFOLD_SANITIZE=ON -DTROVEFOLD_WERROR=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/sanitize --output-on-failure --parallel "$(nproc)" --timeout 600
