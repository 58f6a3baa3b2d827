# The Debian package, built with `cpack -G DEB` in a build folder after the build. scripts/check-package.sh
# builds it with Debian's hardening flags and runs lintian and appstreamcli on it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trovefold)
set(CPACK_PACKAGE_VENDOR "The Trovefold developers")
set(CPACK_PACKAGE_CONTACT "The Trovefold developers <developers@trovefold.app>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://trovefold.app/")
# CPack puts the summary in front of the description as the synopsis, so the description starts with the
# extended text, one line per line and an empty line between paragraphs, within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "home inventory Trovefold Pro, used in the browser, with a tray launcher")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Trovefold Pro records what you own as a tree of rooms, shelves, boxes and the
things inside them, with photos, prices, tags and reminders, and finds it
again by browsing, by search or by printed QR labels. Several computers share
one inventory through a WebDAV server or Google Drive; ZIP backups keep it.

TrovefoldServer keeps the data on this computer and serves the page on
127.0.0.1 only; TrovefoldMenuBar, the applications menu entry, runs it
from the system tray.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debug information stays in the build folder; the package carries stripped programs.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# dpkg-shlibdeps computes the library dependencies of both programs. Qt loads its display plugins (xcb,
# Wayland) at run time, which no linker records, so they are named here. Open hands the page to xdg-open;
# without it the browser never opens, but everything else works.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
