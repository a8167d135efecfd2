# The .deb of the program (cpack -G DEB); scripts/package builds it together with the user bundle.
set(CPACK_PACKAGE_NAME qor)
set(CPACK_PACKAGE_VENDOR ZARVON)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "QOR desktop client: ${QOR_PRODUCT_TAGLINE}")
set(CPACK_PACKAGE_CONTACT "${QOR_SUPPORT_EMAIL}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ZARVON <${QOR_SUPPORT_EMAIL}>")
# dpkg-shlibdeps finds the libraries the program and its modules (lib/qor) link; the rest are what
# it runs or loads by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6webenginecore6-bin, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, pocketsphinx-en-us, dbus-user-session")
include(CPack)
