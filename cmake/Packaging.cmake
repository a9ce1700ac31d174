# Installed layout and the Debian package.
#
# The application finds its data at <exe dir>/../share/lumivane, so the data
# goes to ${CMAKE_INSTALL_DATADIR}/lumivane beside ${CMAKE_INSTALL_BINDIR}.
# Deployers either add assets/env/.env and deployment.json there for their
# service (neither is shipped), or build a branded package of their own with
# `lumivane-config package`, which links /usr/bin/<appId> to this binary and
# finds its data in /usr/share/<appId> (src/config/install_paths.h).

set(LUMIVANE_APP_ID io.lumivane.Lumivane)

if(NOT LUMIVANE_WITH_ENGINE)
  # Without the window there is no application to package.
  message(STATUS "Packaging: skipped (LUMIVANE_WITH_ENGINE is OFF)")
  return()
endif()

set(LUMIVANE_DATA_DIR ${CMAKE_INSTALL_DATADIR}/lumivane)
install(FILES ${PROJECT_SOURCE_DIR}/assets/images/logo_t.png
  DESTINATION ${LUMIVANE_DATA_DIR}/assets/images)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/deployment.example.json
  DESTINATION ${LUMIVANE_DATA_DIR})

# Desktop integration: the entry and its icon share one id, so desktops tie
# the window to them. Without a deployment the plain application cannot start,
# so its entry is hidden (NoDisplay) and there is no AppStream record: software
# centres would list an application that always fails. Branded packages bring
# a visible entry and a record of their own.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${LUMIVANE_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/assets/images/logo_t.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
  RENAME ${LUMIVANE_APP_ID}.png)

# What Debian asks of every package: its copyright and its changelog, the
# latter compressed as dpkg expects (-n: no name or time stamp inside). The
# version has no Debian revision, so the package is its own upstream and the
# file is changelog.gz.
set(LUMIVANE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/lumivane)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nf -k ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  COMMENT "Compressing the Debian changelog")
add_custom_target(lumivane_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${LUMIVANE_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumivane)
set(CPACK_PACKAGE_VENDOR "Lumivane developers")
set(CPACK_PACKAGE_CONTACT "Lumivane developers <dev@lumivane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop window for one web service, signing the pages it opens")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Release packages carry no debug information.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME lumivane)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Lumivane developers <dev@lumivane.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary above is the synopsis line; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Lumivane shows the pages of one web service in a single window built on Qt
WebEngine. Each service page it opens by itself carries a fresh HMAC-SHA256
token, so the service can tell the request comes from this application.
.
The package holds the application and lumivane-config, the tool that seals
the encrypted configuration and builds the package of a branded application
(its own name, icon, menu entry and data folder) on top of this one.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The engine starts QtWebEngineProcess by path at run time. Debian 12's
# symbols file for the engine library happens to name its package; stating it
# here keeps the package whole should that file stop doing so.
set(CPACK_DEBIAN_PACKAGE_DEPENDS libqt6webenginecore6-bin)
# lumivane-config package validates the desktop entry and AppStream record it writes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "desktop-file-utils, appstream")

include(CPack)
