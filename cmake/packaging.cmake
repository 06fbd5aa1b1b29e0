# Installation (cmake --install) and packages (cpack): a .deb on Linux, a
# .zip on Windows. Both honour --prefix and DESTDIR.
include(GNUInstallDirs)

if(WIN32)
  # A Windows program keeps its files beside it; its texts have CRLF line
  # ends, which every Windows editor shows as lines, and end in .txt, which
  # Explorer opens. README.txt is the manual for a Windows user offline: the
  # usage in cmd.exe and PowerShell, then the manual page as plain text,
  # then the licence.
  install(TARGETS pipepair RUNTIME DESTINATION .)
  set(PIPEPAIR_README ${CMAKE_BINARY_DIR}/crlf/README.txt)
  add_custom_command(OUTPUT ${PIPEPAIR_README}
    COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${PROJECT_SOURCE_DIR}/doc/README-windows.txt
      -DMANUAL=${PROJECT_SOURCE_DIR}/doc/pipepair.1 -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE
      -DVERSION=${PROJECT_VERSION} -DOUTPUT=${PIPEPAIR_README}
      -P ${PROJECT_SOURCE_DIR}/cmake/manual-text.cmake
    DEPENDS doc/README-windows.txt doc/pipepair.1 LICENSE cmake/manual-text.cmake
    VERBATIM)
  # NEWS.txt: the release notes as plain text, not Markdown.
  set(PIPEPAIR_NEWS ${CMAKE_BINARY_DIR}/crlf/NEWS.txt)
  add_custom_command(OUTPUT ${PIPEPAIR_NEWS}
    COMMAND ${CMAKE_COMMAND} -DNEWS=${PROJECT_SOURCE_DIR}/NEWS.md -DOUTPUT=${PIPEPAIR_NEWS}
      -P ${PROJECT_SOURCE_DIR}/cmake/news-text.cmake
    DEPENDS NEWS.md cmake/news-text.cmake
    VERBATIM)
  add_custom_target(windows_readme ALL DEPENDS ${PIPEPAIR_README} ${PIPEPAIR_NEWS})
  configure_file(LICENSE ${CMAKE_BINARY_DIR}/crlf/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PIPEPAIR_README} ${CMAKE_BINARY_DIR}/crlf/LICENSE.txt
    ${PIPEPAIR_NEWS} DESTINATION .)
else()
  # Debian wants the manual page, the changelog and every document over
  # 4 KiB compressed, without a timestamp in the header; man, zless and
  # zcat read them. The release notes are NEWS.gz, as Debian names a
  # program's own NEWS beside its changelog. Each source is copied into a
  # directory that only the build has and compressed there: in a build in
  # the source tree itself, doc/ is the sources' own.
  find_program(GZIP_PROGRAM gzip REQUIRED)
  set(compressed_dir ${CMAKE_BINARY_DIR}/compressed-docs)
  set(PIPEPAIR_MANPAGE ${compressed_dir}/pipepair.1.gz)
  set(PIPEPAIR_DOCS
    ${compressed_dir}/README.md.gz
    ${compressed_dir}/NEWS.gz
    ${compressed_dir}/changelog.gz)
  set(compressed_sources doc/pipepair.1 README.md NEWS.md doc/changelog)
  foreach(compressed ${PIPEPAIR_MANPAGE} ${PIPEPAIR_DOCS})
    list(POP_FRONT compressed_sources source)
    get_filename_component(name ${compressed} NAME_WLE)
    add_custom_command(OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${compressed_dir}/${name}
      COMMAND ${GZIP_PROGRAM} -9nf ${compressed_dir}/${name}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source}
      VERBATIM)
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${PIPEPAIR_MANPAGE} ${PIPEPAIR_DOCS})

  install(TARGETS pipepair RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Shell completions, where each shell looks for them. zsh has no one
  # directory for packages' functions: a zsh reads share/zsh/site-functions
  # under the prefix it was built for (Debian's under /usr/local), and
  # Debian's zsh also vendor-completions under /usr, where the .deb puts it.
  install(FILES completion/pipepair.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME pipepair)
  install(FILES completion/_pipepair DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions
    COMPONENT plain)
  install(FILES completion/_pipepair DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
    COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES completion/pipepair.fish
    DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
  install(FILES ${PIPEPAIR_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PIPEPAIR_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The licence as it stands for a plain installation; the .deb carries
  # Debian's machine-readable copyright instead, and the lintian override,
  # both in a component that cmake --install leaves out.
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT plain)
  # Each names the C library that the static binary embeds.
  if(PIPEPAIR_MUSL)
    set(PIPEPAIR_COPYRIGHT doc/copyright-musl)
    set(PIPEPAIR_LIBC_PACKAGE musl-dev)
  else()
    set(PIPEPAIR_COPYRIGHT doc/copyright)
    set(PIPEPAIR_LIBC_PACKAGE libc6-dev)
  endif()
  install(FILES ${PIPEPAIR_COPYRIGHT} DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright
    COMPONENT deb EXCLUDE_FROM_ALL)
  if(PIPEPAIR_STATIC)
    install(FILES doc/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
      RENAME pipepair COMPONENT deb EXCLUDE_FROM_ALL)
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
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-project.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
  # Unpacked into a directory, pipepair.exe lands in that directory.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # dpkg-shlibdeps works out the shared libraries' packages.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Everything cmake --install installs but what only a plain installation
  # has (the licence, zsh's site-functions), and the .deb's own files.
  set(CPACK_COMPONENTS_ALL Unspecified deb)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  if(PIPEPAIR_STATIC)
    # The static binary embeds the C library, which Built-Using names with
    # the version of its source. CPack writes no such field of its own; the
    # line follows Section's.
    # Only a .deb needs it, and only Debian has dpkg: elsewhere the tool
    # builds and installs without it.
    find_program(DPKG_QUERY dpkg-query)
    if(DPKG_QUERY)
      execute_process(
        COMMAND ${DPKG_QUERY} -W "-f=\${source:Package} (= \${source:Version})"
          ${PIPEPAIR_LIBC_PACKAGE}
        OUTPUT_VARIABLE PIPEPAIR_BUILT_USING COMMAND_ERROR_IS_FATAL ANY)
      string(APPEND CPACK_DEBIAN_PACKAGE_SECTION "\nBuilt-Using: ${PIPEPAIR_BUILT_USING}")
    endif()
  endif()
endif()

include(CPack)
