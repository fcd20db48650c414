# Installation and the Debian packages (scripts/package builds them): `vellmoor-app` (the app, its
# desktop entry, metainfo and icons) and `vellmoor-backend` (the server, the schema it starts from,
# its systemd units and their settings file). Nothing else of the build is installed: the static
# libraries, tests, fuzzers and benchmarks stay in the build tree.
#
# The units and the settings file go to the system's own places (/lib/systemd/system,
# /etc/vellmoor-backend) whatever the prefix, since the units name /usr/bin/vellmoor-backend: the
# layout is Debian 12's, for a prefix of /usr.
include(GNUInstallDirs)

set(VELLMOOR_APP_ID org.vellmoor.Parish)
set(packaging ${PROJECT_SOURCE_DIR}/packaging)

# The server reads its schema from ../share/vellmoor/supabase beside its own program
# (backend/src/common/options.cpp).
install(TARGETS vellmoor-backend RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT backend)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/supabase/migrations
    DESTINATION ${CMAKE_INSTALL_DATADIR}/vellmoor/supabase COMPONENT backend
    FILES_MATCHING PATTERN "*.sql")
install(FILES ${PROJECT_SOURCE_DIR}/supabase/seed.sql
    DESTINATION ${CMAKE_INSTALL_DATADIR}/vellmoor/supabase COMPONENT backend)
install(FILES
    ${packaging}/systemd/vellmoor-backend.service
    ${packaging}/systemd/vellmoor-backend-backup.service
    ${packaging}/systemd/vellmoor-backend-backup.timer
    DESTINATION /lib/systemd/system COMPONENT backend)
install(FILES ${packaging}/systemd/serve.conf DESTINATION /etc/vellmoor-backend COMPONENT backend)

if(VELLMOOR_BUILD_APP)
    install(TARGETS vellmoor-app RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT app)
    install(FILES ${packaging}/desktop/${VELLMOOR_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT app)
    install(FILES ${packaging}/desktop/${VELLMOOR_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT app)
    install(FILES ${packaging}/icons/${VELLMOOR_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT app)
    foreach(size 48x48 128x128 256x256)
        install(FILES ${packaging}/icons/${size}/${VELLMOOR_APP_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps COMPONENT app)
    endforeach()
    set(packages app backend)
else()
    set(packages backend)
endif()

# Every Debian package carries its copyright file and a changelog in /usr/share/doc/PACKAGE.
set(VELLMOOR_DEB_RELEASE 1)
find_program(GZIP_PROGRAM gzip REQUIRED)
foreach(component IN LISTS packages)
    set(package vellmoor-${component})
    set(changelog ${PROJECT_BINARY_DIR}/packaging/${package}/changelog.Debian)
    file(WRITE ${changelog}
        "${package} (${PROJECT_VERSION}-${VELLMOOR_DEB_RELEASE}) bookworm; urgency=medium\n\n"
        "  * First release.\n\n"
        " -- Vellmoor Parish developers <parish-app@vellmoor.org>  Fri, 18 Dec 2026 00:00:00 +0000\n")
    # -n: no name or time in the header, so the same changelog makes the same file.
    execute_process(COMMAND ${GZIP_PROGRAM} -9nf ${changelog} COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${packaging}/debian/copyright ${changelog}.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellmoor)
set(CPACK_PACKAGE_VENDOR "Vellmoor Parish developers")
set(CPACK_PACKAGE_CONTACT "Vellmoor Parish developers <parish-app@vellmoor.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL https://github.com/vellmoor/vellmoor-parish)
# Files under /etc and /lib are installed by absolute path, which needs DESTDIR staging. The
# packages install under /usr whatever prefix the build tree was configured with.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL ${packages})
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VELLMOOR_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vellmoor Parish developers <parish-app@vellmoor.org>")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Maintainer scripts 0755 and the conffiles list 0644, as dpkg expects, whatever the checkout's modes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_APP_PACKAGE_NAME vellmoor-app)
set(CPACK_DEBIAN_APP_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_APP_DESCRIPTION "parish community app: announcements, donations, inventory, funds
Vellmoor Parish brings a parish's members and its office together in one
desktop app, served by the parish's own server (the vellmoor-backend package).

Members read the parish's announcements as they are published, keep their
profile and see how to donate. Staff publish announcements, keep the
inventory with pictures of the items and its history, and allocate funds and
items to events. Administrators manage the church's funds and the stipends.")
# The QML modules the views import are loaded at run time, so the libraries' dependencies do not
# name them.
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS "qml6-module-qtquick, qml6-module-qtquick-controls, \
qml6-module-qtquick-layouts, qml6-module-qtquick-dialogs, qml6-module-qtquick-templates, \
qml6-module-qtquick-window, qml6-module-qtqml-workerscript, qml6-module-qtqml-models, \
qml6-module-qt-labs-folderlistmodel")
set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS "qt6-wayland")

set(CPACK_DEBIAN_BACKEND_PACKAGE_NAME vellmoor-backend)
set(CPACK_DEBIAN_BACKEND_PACKAGE_SECTION net)
set(CPACK_DEBIAN_BACKEND_DESCRIPTION "Vellmoor Parish server: the APIs the parish app speaks
vellmoor-backend serves a parish's data to the Vellmoor Parish app: sign-in,
the database API, live changes and stored pictures, over a PostgreSQL cluster
of its own. It also backs the parish's data up and restores it.

The package adds the system user vellmoor and the systemd units
vellmoor-backend.service and vellmoor-backend-backup.timer; neither is
enabled or started until the administrator does so.")
set(CPACK_DEBIAN_BACKEND_PACKAGE_DEPENDS "postgresql-15, postgresql-15-wal2json, adduser")
set(CPACK_DEBIAN_BACKEND_PACKAGE_CONTROL_EXTRA
    ${packaging}/debian/conffiles
    ${packaging}/debian/postinst
    ${packaging}/debian/prerm
    ${packaging}/debian/postrm)

include(CPack)
