# Installation (cmake --install) and packages (cpack): a .deb on Linux, a
# .zip on Windows. Both honour --prefix and DESTDIR.
include(GNUInstallDirs)

if(WIN32)
  # A Windows program keeps its files beside it.
  install(TARGETS pipepair RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
else()
  # Debian wants the manual page and the changelog compressed, without a
  # timestamp in the header; man and zless read them either way.
  find_program(GZIP_PROGRAM gzip REQUIRED)
  set(PIPEPAIR_MANPAGE ${CMAKE_BINARY_DIR}/doc/pipepair.1.gz)
  set(PIPEPAIR_CHANGELOG ${CMAKE_BINARY_DIR}/doc/changelog.gz)
  foreach(compressed ${PIPEPAIR_MANPAGE} ${PIPEPAIR_CHANGELOG})
    get_filename_component(name ${compressed} NAME_WLE)
    add_custom_command(OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/doc/${name} ${CMAKE_BINARY_DIR}/doc/${name}
      COMMAND ${GZIP_PROGRAM} -9nf ${CMAKE_BINARY_DIR}/doc/${name}
      DEPENDS ${PROJECT_SOURCE_DIR}/doc/${name}
      VERBATIM)
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${PIPEPAIR_MANPAGE} ${PIPEPAIR_CHANGELOG})

  install(TARGETS pipepair RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PIPEPAIR_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${PIPEPAIR_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
  if(PIPEPAIR_STATIC)
    install(FILES doc/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
      RENAME pipepair)
  endif()
endif()

set(CPACK_PACKAGE_NAME pipepair)
set(CPACK_PACKAGE_VENDOR "the pipepair developers")
set(CPACK_PACKAGE_CONTACT "the pipepair developers <pipepair@example.org>"
  CACHE STRING "Maintainer named in the packages")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run two programs joined by a pipe, without a shell")
set(CPACK_PACKAGE_DESCRIPTION [[
pipepair starts two programs with the standard output of the first joined
to the standard input of the second by an anonymous pipe; the first may
read a file and the second write one. No shell parses the arguments. It
reports the process ids of both programs, holds both files exclusively
while they run, and ends with status 0 once the second program has ended,
or 1 after any failure.]])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # dpkg-shlibdeps works out the shared libraries' packages.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
