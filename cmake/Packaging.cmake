# The .deb of the program (cpack -G DEB); scripts/package builds it together with the user bundle.
set(CPACK_PACKAGE_NAME qor)
set(CPACK_PACKAGE_VENDOR ZARVON)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The first packaging of each release: the package version is VERSION-1.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(QOR_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the QOR team service")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The desktop client of the QOR service shows the service's web application
in native windows: a tray icon, desktop notifications, qor:// links that open
a channel or message, a quick-live hotkey, dictation, and a callout card for
questions the service asks. It runs one copy per user session.")
set(CPACK_PACKAGE_CONTACT "${QOR_SUPPORT_EMAIL}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ZARVON <${QOR_SUPPORT_EMAIL}>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QOR_SERVICE_ORIGIN}")
# dpkg-shlibdeps finds the libraries the program and its modules (lib/qor) link, and with Qt
# WebEngine's library its process (libqt6webenginecore6-bin); the rest are what it loads by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, pocketsphinx-en-us, dbus-user-session, qt6-wayland")
# The modules in /usr/lib/qor are private: CPack would run ldconfig for them after install and
# removal, which they do not need. The built package is rewritten without those two scripts.
# Then the binaries are stripped as Debian strips them and their debug data goes to qor-dbgsym (a
# .ddeb beside the .deb), found by build id under /usr/lib/debug/.build-id; CPack's own debug
# package holds no doc folder and lists its files in md5sums by their build-tree paths.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DropLdconfigScripts.cmake
    ${CMAKE_CURRENT_LIST_DIR}/SplitDebugSymbols.cmake)

# What Debian asks of every package, installed with the program only into the .deb (the per-user
# bundle installs the default component alone).
execute_process(COMMAND date -u -R -d "${QOR_RELEASE_DATE}"
                OUTPUT_VARIABLE QOR_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(QOR_DEB_DOC_DIR ${CMAKE_BINARY_DIR}/debian-doc)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${QOR_DEB_DOC_DIR}/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog ${QOR_DEB_DOC_DIR}/changelog.Debian
               @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/qor.1 ${QOR_DEB_DOC_DIR}/qor.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/qor.lintian-overrides
               ${QOR_DEB_DOC_DIR}/lintian-overrides/qor COPYONLY)
foreach(file IN ITEMS changelog.Debian qor.1)
  execute_process(COMMAND gzip -9nkf ${QOR_DEB_DOC_DIR}/${file} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${QOR_DEB_DOC_DIR}/copyright ${QOR_DEB_DOC_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qor COMPONENT debian)
install(FILES ${QOR_DEB_DOC_DIR}/qor.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT debian)
install(FILES ${QOR_DEB_DOC_DIR}/lintian-overrides/qor
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT debian)
include(CPack)
