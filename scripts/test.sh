#!/usr/bin/env bash
# Installs the dependencies, builds everything with AddressSanitizer and UBSan, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The page tests drive Chromium with playwright-core, pinned in tests/web/package-lock.json. Debian's
# nodejs ships without npm (NodeSource's bundles it and conflicts with the npm package), so npm is
# installed only where it is missing.
if [ -f tests/web/package.json ]; then
    if ! command -v npm >/dev/null; then
        if [ "$(id -u)" -eq 0 ]; then apt-get install -y -q --no-install-recommends npm; else sudo apt-get install -y -q --no-install-recommends npm; fi
    fi
    npm ci --prefix tests/web --no-audit --no-fund --loglevel=error >/dev/null
fi
# The include rule of server/README.md holds before anything is built.
python3 scripts/check-includes.py
# Every C++ file as .clang-format writes it.
bash scripts/check-format.sh
# The benchmarks are built too (not run: their figures mean nothing under the sanitizers), so none falls behind the code.
scripts/build.sh build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTROVEFOLD_SANITIZE=ON -DTROVEFOLD_WERROR=ON \
    -DTROVEFOLD_BUILD_BENCH=ON
# The checks of .clang-tidy over every translation unit of that build (about 20 CPU-minutes: 8 min on 3 cores).
bash scripts/run-clang-tidy.sh build/sanitize
# The Debian package as users install it: built with Debian's hardening flags, accepted by lintian and appstreamcli.
bash scripts/check-package.sh build/package
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/sanitize --output-on-failure --parallel "$(nproc)" --timeout 600
