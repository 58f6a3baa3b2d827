# The Debian package, built with `cpack -G DEB` in a build folder after the build.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trovefold)
set(CPACK_PACKAGE_VENDOR "Trovefold")
set(CPACK_PACKAGE_CONTACT "Trovefold developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Home inventory: a local server with a browser page, and a tray launcher")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Home inventory: a local server with a browser page, and a tray launcher
 TrovefoldServer keeps the inventory on this computer and serves its page on 127.0.0.1;
 TrovefoldMenuBar, started from the applications menu, runs it from the system tray.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debug information stays in the build folder; the package carries stripped programs.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# dpkg-shlibdeps computes the library dependencies of both programs. Qt loads its display plugins (xcb,
# Wayland) at run time, which no linker records, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
include(CPack)
