# Install layout and the Debian package: the executable, the web-process extension of its
# window layer, its launcher entry and the hicolor icons. Nothing else is installed.
include(GNUInstallDirs)

set(VELUN_PRODUCT_NAME "Velun-care-board")
set(VELUN_APP_ID "qy.velun.desktop.care-board")
set(VELUN_PACKAGE_DESCRIPTION "Velun desktop standalone — care-board")
set(VELUN_EXE_NAME velun-care-board)
set(VELUN_ICON_DIR ${PROJECT_SOURCE_DIR}/panels/care-board/desktop-icons)

# Exec names the program without a path: the same entry serves a staged install and the
# package, whose prefixes differ, and the launcher finds the program on PATH.
set(VELUN_DESKTOP_FILE ${CMAKE_BINARY_DIR}/packaging/${VELUN_APP_ID}.desktop)
configure_file(${PROJECT_SOURCE_DIR}/packaging/launcher.desktop.in ${VELUN_DESKTOP_FILE} @ONLY)

install(TARGETS velun-care-board RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS velun-frame-calls LIBRARY DESTINATION ${VELUN_WEB_EXTENSIONS_SUBDIR})
install(FILES ${VELUN_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(pair "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 file)
  list(GET pair 1 size)
  install(FILES ${VELUN_ICON_DIR}/${file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${VELUN_APP_ID}.png)
endforeach()

# Debian package names allow no underscore, so the package takes the executable's name.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velun-care-board)
set(CPACK_PACKAGE_VENDOR "Velun")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${VELUN_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_NAME velun-care-board)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velun")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${VELUN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)

if(VELUN_TESTS AND TARGET integration_package_test)
  target_compile_definitions(integration_package_test PRIVATE
    VELUN_CMAKE="${CMAKE_COMMAND}" VELUN_CPACK="${CMAKE_CPACK_COMMAND}"
    VELUN_DESKTOP_FILE="${VELUN_DESKTOP_FILE}")
endif()
