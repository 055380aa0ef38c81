# Install layout and the Debian package.
#
# cmake --install, to a prefix the user owns (default ~/.local):
#   <prefix>/opt/aerolyn/        the program folder (both programs, the chart template, js/); the
#                                programs keep their data beside themselves, so it stays writable
#   <prefix>/bin/                links to both programs
#   <prefix>/share/...           desktop entry, icon, AppStream metainfo, man pages
# cpack builds the .deb: /opt/aerolyn read-only, a launcher in /usr/bin that runs a copy in the
# user's own folder, the system service's unit, and the same desktop files under /usr/share.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND NOT "$ENV{HOME}" STREQUAL "")
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Install prefix" FORCE)
endif()
set(AEROLYN_INSTALL_APPDIR "opt/aerolyn" CACHE STRING "The program folder, relative to the install prefix")
set(AEROLYN_APP_ID "org.aerolyn.Aerolyn" CACHE STRING "Desktop entry and AppStream id")
set(AEROLYN_PACKAGE_MAINTAINER "Aerolyn developers" CACHE STRING "Maintainer of the .deb")

set(_pkg_src ${PROJECT_SOURCE_DIR}/packaging)
set(_pkg_gen ${PROJECT_BINARY_DIR}/packaging)

# The program folder: only the program's own files, never what a run left in the build's folder.
set(_aerolyn_programs)
foreach(_t aerolyn aerolyn-server)
  if(TARGET ${_t})
    install(TARGETS ${_t} RUNTIME DESTINATION ${AEROLYN_INSTALL_APPDIR} COMPONENT program)
    list(APPEND _aerolyn_programs ${_t})
  endif()
endforeach()
install(FILES ${AEROLYN_APP_DIR}/HighChart-template.htm DESTINATION ${AEROLYN_INSTALL_APPDIR} COMPONENT program)
install(DIRECTORY ${AEROLYN_APP_DIR}/js DESTINATION ${AEROLYN_INSTALL_APPDIR} COMPONENT program)

set(_desktop_entry ${AEROLYN_APP_ID}.desktop)
set(_metainfo ${_pkg_gen}/${AEROLYN_APP_ID}.metainfo.xml)
configure_file(${_pkg_src}/aerolyn.metainfo.xml.in ${_metainfo} @ONLY)
set(_man_pages ${_pkg_src}/aerolyn-server.1)
if(TARGET aerolyn)
  list(APPEND _man_pages ${_pkg_src}/aerolyn.1)
endif()

# A user install. Its desktop entry names the folder it was installed to, known only at install time.
install(FILES ${_pkg_src}/aerolyn.svg DESTINATION share/icons/hicolor/scalable/apps COMPONENT desktop)
install(FILES ${_man_pages} DESTINATION share/man/man1 COMPONENT desktop)
if(TARGET aerolyn)
  install(FILES ${_metainfo} DESTINATION share/metainfo COMPONENT desktop)
endif()
install(CODE "
  set(AEROLYN_APP_ID \"${AEROLYN_APP_ID}\")
  set(AEROLYN_INSTALL_APPDIR \"${AEROLYN_INSTALL_APPDIR}\")
  set(AEROLYN_PROGRAMS \"${_aerolyn_programs}\")
  set(AEROLYN_DESKTOP_TEMPLATE \"${_pkg_src}/aerolyn.desktop.in\")"
  COMPONENT desktop)
install(SCRIPT ${_pkg_src}/install-user-entry.cmake COMPONENT desktop)

# The .deb's own files, laid out from the root (the package's install prefix is "/").
set(AEROLYN_DESKTOP_EXEC aerolyn)
set(AEROLYN_DESKTOP_ICON aerolyn)
configure_file(${_pkg_src}/aerolyn.desktop.in ${_pkg_gen}/deb/${_desktop_entry} @ONLY)
file(CREATE_LINK aerolyn ${_pkg_gen}/deb/aerolyn-server SYMBOLIC)
set(_man_gz)
foreach(_page ${_man_pages})
  get_filename_component(_name ${_page} NAME)
  add_custom_command(OUTPUT ${_pkg_gen}/deb/${_name}.gz
    COMMAND gzip -9n -c ${_page} > ${_pkg_gen}/deb/${_name}.gz
    DEPENDS ${_page} VERBATIM)
  list(APPEND _man_gz ${_pkg_gen}/deb/${_name}.gz)
endforeach()
add_custom_target(aerolyn_man_pages ALL DEPENDS ${_man_gz})

set(_deb COMPONENT debian EXCLUDE_FROM_ALL)
install(PROGRAMS ${_pkg_src}/aerolyn-launcher DESTINATION usr/bin RENAME aerolyn ${_deb})
if(TARGET aerolyn-server)
  install(FILES ${_pkg_gen}/deb/aerolyn-server DESTINATION usr/bin ${_deb})
  install(FILES ${_pkg_src}/aerolyn-server.service DESTINATION lib/systemd/system ${_deb})
endif()
if(TARGET aerolyn)
  install(FILES ${_pkg_gen}/deb/${_desktop_entry} DESTINATION usr/share/applications ${_deb})
  install(FILES ${_metainfo} DESTINATION usr/share/metainfo ${_deb})
endif()
install(FILES ${_pkg_src}/aerolyn.svg DESTINATION usr/share/icons/hicolor/scalable/apps ${_deb})
install(FILES ${_man_gz} DESTINATION usr/share/man/man1 ${_deb})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION usr/share/doc/aerolyn ${_deb})
install(FILES ${_pkg_src}/README.md DESTINATION usr/share/doc/aerolyn RENAME README.packaging.md ${_deb})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME aerolyn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${AEROLYN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Record an indoor CO2 and humidity sensor and chart its history")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Aerolyn takes the readings that an air-quality sensor sends as HTTP requests,
keeps the plausible ones in a plain-text data file and draws a two-axis chart
of the last days, in its own window and for any browser on the network.
The headless aerolyn-server runs the same core as a system service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL program debian)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_pkg_src}/debian/postinst ${_pkg_src}/debian/prerm ${_pkg_src}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES TRUE)
include(CPack)
