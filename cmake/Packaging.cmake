# Installing and packaging. `cmake --install` lays out the usual tree under
# the prefix: the executable in bin/, the library with its headers and a
# pkg-config file, an example configuration and the documentation under
# share/doc/corvalo. The system files (/etc/corvalo/corvalo.ini and the
# systemd unit) are a component of their own, left out of a plain install so
# that it never writes outside the prefix; the Debian package (`make deb`,
# CPack) carries the executable, the documentation and the system files.
include(GNUInstallDirs)

install(TARGETS corvalo_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES README.md docs/architecture.md docs/operations.md docs/nginx-one-host.conf
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES packaging/corvalo.ini DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT runtime)

# The library for embedding programs. include/corvalo/classes.h reaches the
# automation layer's headers as "automation/...": they go under
# include/corvalo, which the pkg-config file puts on the path too.
install(TARGETS corvalo ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(DIRECTORY include/corvalo DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(DIRECTORY src/automation DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/corvalo COMPONENT development
        FILES_MATCHING PATTERN "*.h")
file(RELATIVE_PATH CORVALO_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(packaging/corvalo.pc.in ${CMAKE_CURRENT_BINARY_DIR}/corvalo.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/corvalo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

install(FILES packaging/corvalo.ini DESTINATION /etc/corvalo COMPONENT system EXCLUDE_FROM_ALL)
install(FILES packaging/corvalo.service DESTINATION lib/systemd/system COMPONENT system EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvalo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Corvalo maintainers <corvalo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-hosted web chat")
set(CPACK_PACKAGE_DESCRIPTION
    "A web chat of rooms in frames, served by one executable over SQLite or PostgreSQL, with a systemd unit.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/package)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime system)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime libraries the executable links, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/conffiles
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postinst ${CMAKE_CURRENT_SOURCE_DIR}/packaging/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The package built and checked as an operator meets it (tools/check-package);
# not for a sanitized build, whose executable is not the one to ship.
if(BUILD_TESTING AND NOT CORVALO_SANITIZE)
  add_test(NAME package COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/check-package ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(package PROPERTIES TIMEOUT 300)
endif()
