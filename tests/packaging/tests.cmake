# Checks of the installation, the packages, the manual page and the source
# hygiene settings. Included from tests/CMakeLists.txt.
set(PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

set(PACKAGING_ENV
  PIPEPAIR_BUILD_DIR=${CMAKE_BINARY_DIR}
  PIPEPAIR_VERSION=${PROJECT_VERSION}
  CMAKE_COMMAND=${CMAKE_COMMAND}
  CPACK_COMMAND=${CMAKE_CPACK_COMMAND}
  PYTHONDONTWRITEBYTECODE=1)
if(WIN32)
  list(APPEND PACKAGING_ENV
    PIPEPAIR_PLATFORM=windows
    PIPEPAIR_HELPER=$<TARGET_FILE:pp_helper>
    PIPEPAIR_OBJDUMP=${CMAKE_OBJDUMP})
  if(WINE)
    list(APPEND PACKAGING_ENV PIPEPAIR_RUNNER=${CMAKE_BINARY_DIR}/wine-run)
  endif()
  if(MSVC)
    # A developer prompt has it on PATH; the test that needs it says so
    # when it is missing.
    find_program(DUMPBIN dumpbin)
    if(DUMPBIN)
      list(APPEND PACKAGING_ENV PIPEPAIR_DUMPBIN=${DUMPBIN})
    endif()
  endif()
  set(PACKAGE_SUITE ZipPackage)
else()
  if(PIPEPAIR_MUSL)
    set(libc musl)
  else()
    set(libc system)
  endif()
  list(APPEND PACKAGING_ENV PIPEPAIR_PLATFORM=posix PIPEPAIR_STATIC=${PIPEPAIR_STATIC}
    PIPEPAIR_LIBC=${libc}
    PIPEPAIR_BUILD_TYPE=${CMAKE_BUILD_TYPE} PIPEPAIR_COMPILER=${CMAKE_CXX_COMPILER_ID})
  set(PACKAGE_SUITE DebPackage InstallDeps BuildScript PackageScript)
endif()

foreach(suite Install ${PACKAGE_SUITE})
  string(TOLOWER ${suite} name)
  add_test(NAME packaging_${name}
    COMMAND Python3::Interpreter -m unittest -v test_packages.${suite}
    WORKING_DIRECTORY ${PACKAGING_DIR})
  set_tests_properties(packaging_${name} PROPERTIES ENVIRONMENT "${PACKAGING_ENV}" TIMEOUT 300)
endforeach()
if(WINE)
  set_tests_properties(packaging_zippackage PROPERTIES FIXTURES_REQUIRED wine)
elseif(NOT WIN32)
  # The .deb's checks once more with Debian's PATH for a user who is not
  # root, which lacks /usr/sbin and /sbin.
  add_test(NAME packaging_debpackage_user_path
    COMMAND Python3::Interpreter -m unittest -v test_packages.DebPackage
    WORKING_DIRECTORY ${PACKAGING_DIR})
  set_tests_properties(packaging_debpackage_user_path PROPERTIES
    ENVIRONMENT "${PACKAGING_ENV};PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games"
    TIMEOUT 300)
  # The source checks do not depend on the target; the native build runs them.
  add_test(NAME manpage_lint
    COMMAND ${PACKAGING_DIR}/check_manpage.sh ${PROJECT_SOURCE_DIR}/doc/pipepair.1
      ${PROJECT_VERSION})
  add_test(NAME clang_format
    COMMAND ${PACKAGING_DIR}/check_format.sh ${PROJECT_SOURCE_DIR})
  add_test(NAME clang_tidy
    COMMAND ${PACKAGING_DIR}/check_tidy.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  # No two files of the tool call each other, directly or round a circle.
  add_test(NAME file_circles
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/file-circles --nm ${CMAKE_NM}
      "$<TARGET_OBJECTS:pipepair_core>" "$<TARGET_OBJECTS:pipepair>")
  # Every service the tool calls, in the seam's build, goes through the seam
  # or is listed with the reason why not.
  add_test(NAME seam_coverage
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/seam-coverage --nm ${CMAKE_NM}
      --table ${PROJECT_SOURCE_DIR}/src/platform/seam/services.txt
      "$<TARGET_OBJECTS:pipepair_main>" "$<TARGET_OBJECTS:pipepair_objects>"
      "$<TARGET_OBJECTS:pipepair_seamed>" "$<TARGET_OBJECTS:pipepair_seam>")
  if(NOT PIPEPAIR_SANITIZE)
    # scripts/package makes release builds of its own; once is enough.
    add_test(NAME packages_reproducible
      COMMAND ${PACKAGING_DIR}/check_reproducible.sh ${PROJECT_SOURCE_DIR}
        ${CMAKE_BINARY_DIR}/reproducible)
    set_tests_properties(packages_reproducible PROPERTIES TIMEOUT 900)
  endif()
  # A build in the source tree itself leaves the sources alone.
  add_test(NAME in_source_build
    COMMAND ${PACKAGING_DIR}/check_in_source.sh ${PROJECT_SOURCE_DIR}
      ${CMAKE_BINARY_DIR}/in-source-build)
  set_tests_properties(in_source_build PROPERTIES TIMEOUT 300)
  add_test(NAME build_flags
    COMMAND Python3::Interpreter ${PACKAGING_DIR}/check_build_flags.py ${PROJECT_SOURCE_DIR}
      ${CMAKE_BINARY_DIR}/build-flags)
  set_tests_properties(build_flags PROPERTIES ENVIRONMENT "${PACKAGING_ENV}" TIMEOUT 300)
  add_test(NAME docs
    COMMAND Python3::Interpreter -m unittest -v check_docs
    WORKING_DIRECTORY ${PACKAGING_DIR})
  set_tests_properties(docs PROPERTIES ENVIRONMENT
    "PIPEPAIR_SOURCE_DIR=${PROJECT_SOURCE_DIR};PIPEPAIR_TOOL=$<TARGET_FILE:pipepair>;CMAKE_COMMAND=${CMAKE_COMMAND};PYTHONDONTWRITEBYTECODE=1")
  add_test(NAME git_attributes
    COMMAND ${PACKAGING_DIR}/check_attributes.sh ${PROJECT_SOURCE_DIR})
  add_test(NAME cmake_presets
    COMMAND ${PACKAGING_DIR}/check_presets.sh ${PROJECT_SOURCE_DIR})
  add_test(NAME release_notes
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/../ci/check_release_notes.sh ${PROJECT_SOURCE_DIR}
      ${PROJECT_VERSION})
  add_test(NAME ci_workflow
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/../ci/check_workflow.sh ${PROJECT_SOURCE_DIR}
      ${PROJECT_SOURCE_DIR}/build/ci-tools)
  set_tests_properties(manpage_lint clang_format clang_tidy ci_workflow git_attributes
    PROPERTIES SKIP_RETURN_CODE 77)
endif()
