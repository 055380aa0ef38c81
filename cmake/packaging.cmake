# Install layout and the Debian packages.
#
# cmake --install, to a prefix the user owns (default ~/.local):
#   <prefix>/opt/aerolyn/        the program folder (both programs, the chart template, js/); the
#                                programs keep their data beside themselves, so it stays writable
#   <prefix>/bin/                links to both programs
#   <prefix>/share/...           desktop entry, icon, AppStream metainfo, man pages
# cpack builds two .debs. aerolyn-server: /usr/lib/aerolyn read-only (the headless program, the
# template, js/), the launcher /usr/bin/aerolyn-server that runs a copy in the user's own folder, and
# the system service; no Qt, no X. aerolyn: the desktop program in the same folder, its link to the
# launcher and the desktop files; it depends on aerolyn-server of the same version.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND NOT "$ENV{HOME}" STREQUAL "")
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Install prefix" FORCE)
endif()
set(AEROLYN_INSTALL_APPDIR "opt/aerolyn" CACHE STRING "The program folder, relative to the install prefix")
set(AEROLYN_APP_ID "org.aerolyn.Aerolyn" CACHE STRING "Desktop entry and AppStream id")
set(AEROLYN_DEB_MAINTAINER "Aerolyn developers <aerolyn@maintainer.invalid>" CACHE STRING
    "Maintainer of the .debs: a name and a mail address")
if(NOT AEROLYN_DEB_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "AEROLYN_DEB_MAINTAINER must be a name and a mail address, \"Name <user@host>\"")
endif()

set(_pkg_src ${PROJECT_SOURCE_DIR}/packaging)
set(_pkg_gen ${PROJECT_BINARY_DIR}/packaging)
set(_uplot ${PROJECT_SOURCE_DIR}/node_modules/uplot)

# The chart script's licence travels with it, in js/ of every program folder.
configure_file(${_uplot}/LICENSE ${AEROLYN_APP_DIR}/js/uPlot.LICENSE.txt COPYONLY)

# The program folder: only the program's own files, never what a run left in the build's folder.
set(_aerolyn_programs)
if(TARGET aerolyn-server)
  install(TARGETS aerolyn-server RUNTIME DESTINATION ${AEROLYN_INSTALL_APPDIR} COMPONENT server_files)
  list(APPEND _aerolyn_programs aerolyn-server)
endif()
if(TARGET aerolyn)
  install(TARGETS aerolyn RUNTIME DESTINATION ${AEROLYN_INSTALL_APPDIR} COMPONENT desktop_files)
  list(APPEND _aerolyn_programs aerolyn)
endif()
install(FILES ${AEROLYN_APP_DIR}/HighChart-template.htm DESTINATION ${AEROLYN_INSTALL_APPDIR} COMPONENT server_files)
install(DIRECTORY ${AEROLYN_APP_DIR}/js DESTINATION ${AEROLYN_INSTALL_APPDIR} COMPONENT server_files)

set(_desktop_entry ${AEROLYN_APP_ID}.desktop)
set(_metainfo ${_pkg_gen}/${AEROLYN_APP_ID}.metainfo.xml)
configure_file(${_pkg_src}/aerolyn.metainfo.xml.in ${_metainfo} @ONLY)
set(_man_pages ${_pkg_src}/aerolyn-server.1)
if(TARGET aerolyn)
  list(APPEND _man_pages ${_pkg_src}/aerolyn.1)
endif()

# A user install. Its desktop entry names the folder it was installed to, known only at install time.
install(FILES ${_pkg_src}/aerolyn.svg DESTINATION share/icons/hicolor/scalable/apps COMPONENT user_entry)
install(FILES ${_man_pages} DESTINATION share/man/man1 COMPONENT user_entry)
if(TARGET aerolyn)
  install(FILES ${_metainfo} DESTINATION share/metainfo COMPONENT user_entry)
endif()
install(CODE "
  set(AEROLYN_APP_ID \"${AEROLYN_APP_ID}\")
  set(AEROLYN_INSTALL_APPDIR \"${AEROLYN_INSTALL_APPDIR}\")
  set(AEROLYN_PROGRAMS \"${_aerolyn_programs}\")
  set(AEROLYN_DESKTOP_TEMPLATE \"${_pkg_src}/aerolyn.desktop.in\")"
  COMPONENT user_entry)
install(SCRIPT ${_pkg_src}/install-user-entry.cmake COMPONENT user_entry)

# The .debs' own files, laid out from the root (the packages' install prefix is "/"). Debian keeps
# /opt for software from outside the distribution, so the packaged program folder is
# /usr/lib/aerolyn; the launcher finds it beside /usr/bin.
set(AEROLYN_DESKTOP_EXEC aerolyn)
set(AEROLYN_DESKTOP_ICON aerolyn)
configure_file(${_pkg_src}/aerolyn.desktop.in ${_pkg_gen}/deb/${_desktop_entry} @ONLY)
file(CREATE_LINK aerolyn-server ${_pkg_gen}/deb/aerolyn SYMBOLIC)

# The copyright file names the chart script's authors and carries its licence as the npm package
# states them, so they stay right when the pinned version changes.
file(READ ${_uplot}/package.json _uplot_package)
string(JSON AEROLYN_UPLOT_VERSION GET "${_uplot_package}" version)
file(STRINGS ${_uplot}/LICENSE _uplot_lines ENCODING UTF-8)
set(AEROLYN_UPLOT_COPYRIGHT)
set(AEROLYN_UPLOT_LICENSE)
foreach(_line IN LISTS _uplot_lines)
  if(_line MATCHES "^Copyright (\\([cC]\\) |© )?(.*)$")
    string(APPEND AEROLYN_UPLOT_COPYRIGHT "${CMAKE_MATCH_2}\n")
  elseif(_line STREQUAL "")
    if(NOT AEROLYN_UPLOT_LICENSE STREQUAL "" AND NOT AEROLYN_UPLOT_LICENSE MATCHES " \\.\n$")
      string(APPEND AEROLYN_UPLOT_LICENSE " .\n")
    endif()
  else()
    string(APPEND AEROLYN_UPLOT_LICENSE " ${_line}\n")
  endif()
endforeach()
if(AEROLYN_UPLOT_COPYRIGHT STREQUAL "" OR AEROLYN_UPLOT_LICENSE STREQUAL "")
  message(FATAL_ERROR "${_uplot}/LICENSE names no copyright holder or has no licence text")
endif()
string(REGEX REPLACE "( \\.\n)+$" "" AEROLYN_UPLOT_LICENSE "${AEROLYN_UPLOT_LICENSE}")
string(REGEX REPLACE "\n$" "" AEROLYN_UPLOT_LICENSE "${AEROLYN_UPLOT_LICENSE}")
string(REGEX REPLACE "\n$" "" AEROLYN_UPLOT_COPYRIGHT "${AEROLYN_UPLOT_COPYRIGHT}")
string(REPLACE "\n" "\n           " AEROLYN_UPLOT_COPYRIGHT "${AEROLYN_UPLOT_COPYRIGHT}")
configure_file(${_pkg_src}/debian/copyright.in ${_pkg_gen}/deb/copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_uplot}/LICENSE ${_uplot}/package.json)

configure_file(${_pkg_src}/debian/changelog.in ${_pkg_gen}/deb/changelog @ONLY)
set(_gz_sources ${_man_pages} ${_pkg_gen}/deb/changelog)
set(_gz)
foreach(_file ${_gz_sources})
  get_filename_component(_name ${_file} NAME)
  add_custom_command(OUTPUT ${_pkg_gen}/deb/${_name}.gz
    COMMAND gzip -9n -c ${_file} > ${_pkg_gen}/deb/${_name}.gz
    DEPENDS ${_file} VERBATIM)
  list(APPEND _gz ${_pkg_gen}/deb/${_name}.gz)
endforeach()
add_custom_target(aerolyn_man_pages ALL DEPENDS ${_gz})

set(_lib usr/lib/aerolyn)
set(_server_deb COMPONENT server_deb EXCLUDE_FROM_ALL)
set(_desktop_deb COMPONENT desktop_deb EXCLUDE_FROM_ALL)
# The program folder again, at its packaged place.
if(TARGET aerolyn-server)
  install(TARGETS aerolyn-server RUNTIME DESTINATION ${_lib} ${_server_deb})
endif()
install(FILES ${AEROLYN_APP_DIR}/HighChart-template.htm DESTINATION ${_lib} ${_server_deb})
install(DIRECTORY ${AEROLYN_APP_DIR}/js DESTINATION ${_lib} ${_server_deb})
install(PROGRAMS ${_pkg_src}/aerolyn-launcher DESTINATION usr/bin RENAME aerolyn-server ${_server_deb})
install(FILES ${_pkg_src}/aerolyn-server.service DESTINATION lib/systemd/system ${_server_deb})
# postinst copies it to /etc/aerolyn when the service has no settings (built by server/).
install(FILES ${_pkg_gen}/deb/aerolyn-server.ini DESTINATION usr/share/aerolyn ${_server_deb})
install(FILES ${_pkg_gen}/deb/aerolyn-server.1.gz DESTINATION usr/share/man/man1 ${_server_deb})
install(FILES ${_pkg_gen}/deb/copyright ${_pkg_gen}/deb/changelog.gz ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION usr/share/doc/aerolyn-server ${_server_deb})
install(FILES ${_pkg_src}/README.md DESTINATION usr/share/doc/aerolyn-server RENAME README.packaging.md ${_server_deb})
install(FILES ${_pkg_src}/prometheus/aerolyn-rules.yml DESTINATION usr/share/doc/aerolyn-server/examples ${_server_deb})

if(TARGET aerolyn)
  install(TARGETS aerolyn RUNTIME DESTINATION ${_lib} ${_desktop_deb})
  install(FILES ${_pkg_gen}/deb/aerolyn DESTINATION usr/bin ${_desktop_deb})
  install(FILES ${_pkg_gen}/deb/${_desktop_entry} DESTINATION usr/share/applications ${_desktop_deb})
  install(FILES ${_metainfo} DESTINATION usr/share/metainfo ${_desktop_deb})
  install(FILES ${_pkg_src}/aerolyn.svg DESTINATION usr/share/icons/hicolor/scalable/apps ${_desktop_deb})
  install(FILES ${_pkg_gen}/deb/aerolyn.1.gz DESTINATION usr/share/man/man1 ${_desktop_deb})
  install(FILES ${_pkg_gen}/deb/copyright ${_pkg_gen}/deb/changelog.gz DESTINATION usr/share/doc/aerolyn ${_desktop_deb})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME aerolyn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${AEROLYN_DEB_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENT_SERVER_DEB_GROUP server)
set(CPACK_COMPONENT_DESKTOP_DEB_GROUP desktop)
set(CPACK_COMPONENTS_ALL server_deb)
if(TARGET aerolyn)
  list(APPEND CPACK_COMPONENTS_ALL desktop_deb)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE aerolyn)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES TRUE)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME aerolyn-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${_pkg_src}/debian/postinst ${_pkg_src}/debian/prerm ${_pkg_src}/debian/postrm)
set(CPACK_DEBIAN_SERVER_DESCRIPTION "Record an indoor CO2 and humidity sensor, without a window
Aerolyn takes the readings that an air-quality sensor sends as HTTP requests,
keeps the plausible ones in a plain-text data file and draws a two-axis chart
of the last days for any browser on the network.
.
This package holds the headless program, the chart template and script, and a
system service. It needs no Qt and no X, for a small always-on computer. It
answers Prometheus scrapes and can publish to MQTT for Home Assistant.")

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME aerolyn)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "aerolyn-server (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION "Record an indoor CO2 and humidity sensor and chart its history
Aerolyn takes the readings that an air-quality sensor sends as HTTP requests,
keeps the plausible ones in a plain-text data file and draws a two-axis chart
of the last days, in its own window and for any browser on the network.
.
This package holds the desktop program (Qt 6), with the chart and a settings
tab.")
include(CPack)
