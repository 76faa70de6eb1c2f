# The install: the program, a launcher that starts it in a directory of its own, the desktop
# entry and the icon in the standard places under the prefix; CPack makes a Debian package.
include(GNUInstallDirs)

install(TARGETS sapper RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/assets/desktop/sapper-desktop.sh
  DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME sapper-desktop)
install(FILES ${PROJECT_SOURCE_DIR}/assets/desktop/sapper.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size ${SAPPER_ICON_SIZES})
  install(FILES ${SAPPER_ICON_DIR}/${size}x${size}/sapper.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME sapper)
set(CPACK_PACKAGE_VENDOR "Sapper")
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Arcade digging game: tunnels, emeralds, gold bags and monsters")
set(CPACK_PACKAGE_CONTACT "Sapper developers <sapper@localhost>")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# The program links SDL2 and zlib (and the C and C++ runtimes every Debian system has).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0 (>= 2.0.18), zlib1g (>= 1:1.2.0), libc6, libstdc++6, libgcc-s1")
include(CPack)
