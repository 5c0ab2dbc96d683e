# Installing and packaging. `cmake --install` lays out the usual tree under
# the prefix: the executable in bin/, the library with its headers and a
# pkg-config file, an example configuration and the documentation under
# share/doc/corvalo. The system files (/etc/corvalo/corvalo.ini and the
# systemd unit) are a component of their own, left out of a plain install so
# that it never writes outside the prefix; the Debian package (`make deb`,
# CPack) carries the executable, the documentation and the system files.
include(GNUInstallDirs)

# Who answers for the package: the Maintainer field and the changelog's
# signature. A packager sets the real one (-DCORVALO_PACKAGE_MAINTAINER=...),
# or Debian's usual DEBFULLNAME and DEBEMAIL at the first configure.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(CORVALO_DEFAULT_MAINTAINER "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(CORVALO_DEFAULT_MAINTAINER "Corvalo packagers <packagers@corvalo.invalid>")
endif()
set(CORVALO_PACKAGE_MAINTAINER "${CORVALO_DEFAULT_MAINTAINER}" CACHE STRING
    "Maintainer of the Debian package, as \"Name <address>\"")

# The manual pages and the package's changelog, compressed as Debian ships
# them (gzip -n: no name or time inside, so a rebuild gives the same bytes).
set(CORVALO_PACKAGE_DOCS)
foreach(source packaging/man/corvalo.1 packaging/man/corvalo.ini.5 packaging/changelog.in)
  get_filename_component(name ${source} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  configure_file(${source} ${CMAKE_CURRENT_BINARY_DIR}/package-docs/${name} @ONLY)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/package-docs/${name}.gz
    COMMAND gzip -9nfk ${name}
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/package-docs/${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/package-docs
    VERBATIM)
  list(APPEND CORVALO_PACKAGE_DOCS ${CMAKE_CURRENT_BINARY_DIR}/package-docs/${name}.gz)
endforeach()
add_custom_target(corvalo_package_docs ALL DEPENDS ${CORVALO_PACKAGE_DOCS})

install(TARGETS corvalo_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES README.md docs/architecture.md docs/operations.md docs/nginx-one-host.conf packaging/copyright
              ${CMAKE_CURRENT_BINARY_DIR}/package-docs/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package-docs/corvalo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT runtime)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package-docs/corvalo.ini.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5
        COMPONENT runtime)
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
set(CPACK_PACKAGE_CONTACT "${CORVALO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-hosted web chat")
set(CPACK_PACKAGE_DESCRIPTION
    "A web chat of rooms in frames, served by one executable over SQLite or\nPostgreSQL, with a sandboxed systemd unit.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/package)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime system)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime libraries the executable links, as dpkg-shlibdeps finds them,
# and the helpers the maintainer scripts call.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/conffiles
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postinst ${CMAKE_CURRENT_SOURCE_DIR}/packaging/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# A package builds the executable and its pages only (`make deb` builds those
# targets first), not every test and tool of the build tree.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)

# The package built and checked as an operator meets it (tools/check-package);
# not for a sanitized build, whose executable is not the one to ship.
if(BUILD_TESTING AND NOT CORVALO_SANITIZE)
  add_test(NAME package COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/check-package ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(package PROPERTIES TIMEOUT 300)
endif()
