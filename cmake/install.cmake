# What `cmake --install` puts under the prefix, and the Debian package made from it
# (`cpack -G DEB` in a Release build folder):
#   bin/kvarel, bin/kvarel-render, bin/kvarel-play
#   share/applications/kvarel.desktop           menu entry; opens songs (synths are loaded
#                                               into a song, so they only get their type)
#   share/icons/hicolor/<N>x<N>/apps/kvarel.png  the icon (data/desktop/make_icons.sh)
#   share/mime/packages/kvarel.xml              .kvarel songs and .kvarmod synths
#   share/man/man1/kvarel.1, kvarel-render.1
# The desktop's caches (menu, MIME types, icons) are refreshed by the triggers of the
# packages that own them on Debian; after an install by hand the README says what to
# run. scripts/checks/install_deb.sh checks both lists file by file.
include(GNUInstallDirs)

if(TARGET kvarel AND KVAREL_SDL)
  install(TARGETS kvarel kvarel-render kvarel-play RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
else()
  install(TARGETS kvarel-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(KVAREL_DESKTOP_DATA ${PROJECT_SOURCE_DIR}/data/desktop)
install(FILES ${KVAREL_DESKTOP_DATA}/kvarel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KVAREL_DESKTOP_DATA}/kvarel.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${KVAREL_DESKTOP_DATA}/icons/kvarel_${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME kvarel.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/data/man/kvarel.1 ${PROJECT_SOURCE_DIR}/data/man/kvarel-render.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package. Its dependencies are computed by dpkg-shlibdeps from the
# programs' own links (SDL2 for the studio and the player, the C++ runtime), never
# typed here.
set(CPACK_PACKAGE_NAME kvarel)
set(CPACK_PACKAGE_VENDOR "Kvarel")
set(CPACK_PACKAGE_CONTACT "Kvarel maintainers <maintainers@kvarel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "modular music studio")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "modular music studio\n Kvarel writes songs in tracker-style patterns, arranges them on a timeline\n and builds their sound from a network of synth and effect modules. Songs\n play live at 44100 Hz stereo and export to WAV with kvarel-render, bit-exact\n on every machine.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
include(CPack)
