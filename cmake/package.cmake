# gaugehost as a Debian package: what `cmake --install` puts under /usr,
# packed by `cpack -G DEB` (scripts/package runs it in a GAUGEHOST_ONLY tree)
# as gaugehost_<version>_<architecture>.deb, its Depends worked out from the
# binary by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME gaugehost)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Quarn Zr80 gauge maintainers <maintainers@users.noreply.c-seed-0172a871.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "emulated panel host for flight-simulator gauge modules")
# The long description's lines as Debian wraps them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "gaugehost loads a panel gauge module (a 32-bit Windows DLL) into an i386\n"
    "emulator and drives it as the simulator's panel host would: it lists the\n"
    "module's records, traces its lifecycle, reads its needles, checks it for\n"
    "faults, and draws it as PNG pictures or an interactive HTML page. It runs\n"
    "on Linux, without Windows or Wine.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The contact sheet's labels are set in B612; without it fontconfig picks
# another face.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-b612)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
