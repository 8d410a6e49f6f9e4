# Installing (cmake --install) and the Debian package (cpack -G DEB).
#
# An installed program cannot keep its files beside itself; it keeps them in the user's
# configuration directory and finds the shipped readme and language files in
# ${CMAKE_INSTALL_DATADIR}/quillmarsh.

set(QM_INSTALL_PROGRAMS quillmarsh-headless quillmarsh-passwd quillmarsh-import)
if(TARGET quillmarsh)
  list(APPEND QM_INSTALL_PROGRAMS quillmarsh)
endif()
install(TARGETS ${QM_INSTALL_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TARGET quillmarsh)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/quillmarsh.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # The desktop file's Icon=quillmarsh: the program's own picture, apart from the tray's three.
  install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/quillmarsh.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  # What software centres list.
  install(FILES ${CMAKE_SOURCE_DIR}/resources/org.quillmarsh.Quillmarsh.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# The Readme tab shows readme.txt: plain text for the user of the installed program (README.md
# is the repository's, with build steps).
# A translated readme (readme_de.txt) is shown where the chosen language file names its locale.
install(FILES ${CMAKE_SOURCE_DIR}/resources/readme.txt ${CMAKE_SOURCE_DIR}/resources/readme_de.txt
        DESTINATION ${CMAKE_INSTALL_DATADIR}/quillmarsh)
file(GLOB QM_LANGUAGE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/lang/*.lng)
install(FILES ${QM_LANGUAGE_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/quillmarsh)
file(GLOB QM_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/*.1)
# The tray program's page only where the tray program is built.
if(NOT QM_GUI)
  list(REMOVE_ITEM QM_MAN_PAGES ${CMAKE_SOURCE_DIR}/docs/man/quillmarsh.1)
endif()
if(QM_MAN_PAGES)
  install(FILES ${QM_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(QM_PACKAGE_MAINTAINER "The Quillmarsh developers <maintainers@quillmarsh.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_NAME quillmarsh)
set(CPACK_PACKAGE_VENDOR "The Quillmarsh developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps SSH tunnels open with PuTTY's plink")
set(CPACK_PACKAGE_DESCRIPTION
    "Quillmarsh starts plink with a profile's port forwards, watches the link with probes \
through the tunnel and starts it again when it drops. It comes as a tray program with a \
settings window (quillmarsh) and as a program without a window for servers and systemd user \
services (quillmarsh-headless); quillmarsh-passwd stores a profile's password.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QM_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QM_HOMEPAGE})
# The linked libraries (Qt, libsystemd, the C++ runtime) come from dpkg-shlibdeps; what the
# programs load or start at run time is named here: plink, and Qt's platform plugins.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "putty-tools")
# The keyring's library is opened when a profile first uses it, so shlibdeps does not see it.
if(QM_KEYRING)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libsecret-1-0")
endif()
# quillmarsh-import asks OpenSSH's ssh and ssh-keygen; the other programs need neither.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "openssh-client")
if(TARGET quillmarsh)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", qt6-qpa-plugins")
  # Qt's own words (standard buttons, the text fields' menu) in the chosen language: Qt loads
  # qtbase_xx.qm at run time, so shlibdeps cannot see it.
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", qt6-translations-l10n")
  # Under a Wayland compositor the tray program is a native client with Qt's Wayland plugin;
  # without it Qt falls back to X (XWayland).
  string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS ", qt6-wayland")
endif()
include(CPack)
