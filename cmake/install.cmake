# Install layout and the Debian package: the executable, the web-process extension of its
# window layer, its launcher entry, the hicolor icons, the manual page, and the copyright
# and changelog files. Nothing else is installed.
include(GNUInstallDirs)

set(VELUN_PRODUCT_NAME "Velun-care-board")
set(VELUN_APP_ID "qy.velun.desktop.care-board")
set(VELUN_PACKAGE_DESCRIPTION "Velun desktop standalone — care-board")
# The package's contact, also written into its changelog and copyright files.
set(VELUN_PACKAGE_MAINTAINER "Velun Desktop Team <desktop@velun.example>")
set(VELUN_EXE_NAME velun-care-board)
set(VELUN_ICON_DIR ${PROJECT_SOURCE_DIR}/panels/care-board/desktop-icons)

# Exec names the program without a path: the same entry serves a staged install and the
# package, whose prefixes differ, and the launcher finds the program on PATH.
set(VELUN_DESKTOP_FILE ${CMAKE_BINARY_DIR}/packaging/${VELUN_APP_ID}.desktop)
configure_file(${PROJECT_SOURCE_DIR}/packaging/launcher.desktop.in ${VELUN_DESKTOP_FILE} @ONLY)

install(TARGETS velun-care-board RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS velun-frame-calls LIBRARY DESTINATION ${VELUN_WEB_EXTENSIONS_SUBDIR})
install(FILES ${VELUN_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The manual page names the build's own panel host and start page. roff takes "-" for a
# hyphen that may break a line; a URL needs the plain ASCII one.
string(REGEX REPLACE "^[a-z]+://([^/:?#]+).*$" "\\1" VELUN_PANEL_HOST "${VELUN_PANEL_START_URL}")
foreach(var VELUN_PANEL_HOST VELUN_PANEL_START_URL VELUN_PLATFORM_ORIGIN PROJECT_VERSION)
  string(REPLACE "-" "\\-" ${var}_ROFF "${${var}}")
endforeach()
# The start page may break after a path slash or before its query on a narrow terminal.
string(REPLACE "/" "/\\:" VELUN_PANEL_START_URL_ROFF "${VELUN_PANEL_START_URL_ROFF}")
string(REPLACE "/\\:/\\:" "//" VELUN_PANEL_START_URL_ROFF "${VELUN_PANEL_START_URL_ROFF}")
string(REPLACE "?" "\\:?" VELUN_PANEL_START_URL_ROFF "${VELUN_PANEL_START_URL_ROFF}")
set(VELUN_DOC_DIR ${CMAKE_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/velun-care-board.1.in
               ${VELUN_DOC_DIR}/velun-care-board.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${VELUN_DOC_DIR}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${VELUN_DOC_DIR}/copyright @ONLY)

# Compressed at build time without name or time stamp, so that every build of the same
# sources packs the same bytes.
find_program(GZIP_EXE gzip REQUIRED)
set(VELUN_GZIPPED_DOCS)
foreach(doc velun-care-board.1 changelog)
  add_custom_command(OUTPUT ${VELUN_DOC_DIR}/${doc}.gz
    COMMAND ${GZIP_EXE} -9n -c ${VELUN_DOC_DIR}/${doc} > ${VELUN_DOC_DIR}/${doc}.gz
    DEPENDS ${VELUN_DOC_DIR}/${doc} VERBATIM)
  list(APPEND VELUN_GZIPPED_DOCS ${VELUN_DOC_DIR}/${doc}.gz)
endforeach()
add_custom_target(velun_package_docs ALL DEPENDS ${VELUN_GZIPPED_DOCS})

install(FILES ${VELUN_DOC_DIR}/velun-care-board.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The package's own name, not the project's (which GNUInstallDirs' DOCDIR would take).
install(FILES ${VELUN_DOC_DIR}/copyright ${VELUN_DOC_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velun-care-board)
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
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELUN_PACKAGE_MAINTAINER}")
# CPack puts the summary above these lines as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Opens the Velun care-board web panel in a native GTK 3 / WebKitGTK window.
It offers the panel's pages a few desktop services through a bridge guarded
by an access-control list: window control, further panel windows, speech
output, and the download and start of an update installer. It keeps the user
signed in across the platform's desktop shells on this machine, with the
shared sign-in record held in the desktop's Secret Service.")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)

if(VELUN_TESTS AND TARGET integration_package_test)
  target_compile_definitions(integration_package_test PRIVATE
    VELUN_CMAKE="${CMAKE_COMMAND}" VELUN_CPACK="${CMAKE_CPACK_COMMAND}"
    VELUN_DESKTOP_FILE="${VELUN_DESKTOP_FILE}" VELUN_DOC_DIR="${VELUN_DOC_DIR}")
endif()
