#!/usr/bin/env bash
# Builds the Debian package as Debian would (its hardening flags from dpkg-buildflags, no tests), then checks it
# with lintian (no error, no warning, no hardening tag), appstreamcli (the metainfo) and desktop-file-validate.
# Usage: scripts/check-package.sh [build folder]   (default build/package; prints the package's path last)
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:-build/package}

# hardening=+all adds BIND_NOW (and PIE, already the compiler's default) to Debian's default set:
# _FORTIFY_SOURCE=2, -fstack-protector-strong, -Wformat -Werror=format-security, RELRO.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
# CMake reads no CPPFLAGS, so the preprocessor's share goes in front of the compilers' flags.
export CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS"
# CMAKE_BUILD_TYPE=None adds no optimisation flags of its own: the ones above are all there is. Warnings are
# errors in the sanitizer build of the tests; here, as in Debian's own builds, they are shown, not fatal (-O2 with
# _FORTIFY_SOURCE finds a few more, such as format truncation, that the test build's flags do not).
scripts/build.sh "$folder" -DCMAKE_BUILD_TYPE=None -DTROVEFOLD_BUILD_TESTS=OFF -DTROVEFOLD_WERROR=OFF
rm -f "$folder"/trovefold_*.deb
(cd "$folder" && cpack -G DEB >/dev/null)
package=$(ls "$folder"/trovefold_*.deb)

status=0
echo "== lintian $(lintian --version | cut -d' ' -f2) on $(basename "$package")"
# --info shows the hardening tags, which Debian files as information; they are failures here.
lintian --info --pedantic --fail-on error,warning "$package" >"$folder/lintian.txt" 2>&1 || status=1
# CI runs as root, which lintian remarks on; that is no finding about the package.
sed -i '/^running with root privileges/d' "$folder/lintian.txt"
if grep -q 'hardening-' "$folder/lintian.txt"; then status=1; fi
if [ -s "$folder/lintian.txt" ]; then cat "$folder/lintian.txt"; else echo "(no tags)"; fi

contents=$(mktemp -d)
trap 'rm -rf "$contents"' EXIT
dpkg-deb -x "$package" "$contents"
echo "== appstreamcli $(appstreamcli --version | sed 's/.* //') validate --no-net"
appstreamcli validate --no-net "$contents"/usr/share/metainfo/app.trovefold.Trovefold.metainfo.xml || status=1
echo "== desktop-file-validate"
desktop-file-validate "$contents"/usr/share/applications/app.trovefold.Trovefold.desktop && echo "(no complaints)" \
    || status=1

if [ "$status" -ne 0 ]; then
    echo "the package check failed: $package" >&2
    exit 1
fi
echo "package checked: $package"
