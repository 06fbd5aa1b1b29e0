# The Linux tool linked statically with musl, as a static PIE: musl's
# start-up runs a few hundred instructions where glibc's static start-up
# probes the processor, reads its tunables and sets up malloc, which is most
# of the tool's own share of a launch. Only the tool is built so; the tests'
# programs, the unit tests and the memcheck build keep the system's C
# library (glibc), whose tools (valgrind, the sanitizers, GoogleTest) need it.
#
# The tool's sources include C headers only, and compile here against
# musl's alone (-nostdinc), so that no header of the C++ library meets
# musl's; they use nothing of the C++ run-time, and the link, which names
# only musl's libc.a and the compiler's libgcc.a, fails on any use of it.
#
# Included from the top CMakeLists.txt when PIPEPAIR_MUSL is on; defines
# the tool's target, pipepair, from the sources listed there.

if(PIPEPAIR_SANITIZE)
  message(FATAL_ERROR "PIPEPAIR_MUSL: the sanitizers' run-times need the system's C library")
endif()
# Static only: the point is a start-up without a loader.
set(PIPEPAIR_STATIC ON)

# Debian's musl-dev puts musl beside the system's multiarch directories
# (x86_64-linux-musl); musl's own installation and other distributions'
# packages under /usr/lib/musl or /usr/local/musl.
string(REPLACE "-gnu" "-musl" musl_triplet "${CMAKE_LIBRARY_ARCHITECTURE}")
if(NOT musl_triplet MATCHES "-musl")
  set(musl_triplet "${CMAKE_SYSTEM_PROCESSOR}-linux-musl")
endif()
find_path(PIPEPAIR_MUSL_INCLUDE_DIR NAMES stdio.h sys/auxv.h NO_DEFAULT_PATH
  PATHS /usr/include/${musl_triplet} /usr/lib/musl/include /usr/local/musl/include
  DOC "musl's C headers")
find_path(PIPEPAIR_MUSL_LIBRARY_DIR NAMES rcrt1.o NO_DEFAULT_PATH
  PATHS /usr/lib/${musl_triplet} /usr/lib/musl/lib /usr/local/musl/lib
  DOC "musl's libc.a and start files")
if(NOT PIPEPAIR_MUSL_INCLUDE_DIR OR NOT PIPEPAIR_MUSL_LIBRARY_DIR)
  message(FATAL_ERROR "PIPEPAIR_MUSL: musl not found (Debian: musl-dev); name its directories "
    "in PIPEPAIR_MUSL_INCLUDE_DIR and PIPEPAIR_MUSL_LIBRARY_DIR")
endif()

# The compiler's own parts of a static PIE's link: its constructors' frame
# and its support routines.
foreach(part crtbeginS.o crtendS.o libgcc.a)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${part}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}")
    message(FATAL_ERROR "PIPEPAIR_MUSL: ${CMAKE_CXX_COMPILER} has no ${part}")
  endif()
  string(REPLACE "." "_" name "${part}")
  set(musl_${name} ${path})
endforeach()

# valgrind's header, alone of /usr/include: it includes nothing but
# stdarg.h, and lets the tool tell that valgrind runs its children.
set(musl_extra_includes)
if(PIPEPAIR_HAVE_VALGRIND_H)
  find_path(PIPEPAIR_VALGRIND_INCLUDE_DIR valgrind/valgrind.h)
  set(valgrind_only ${PROJECT_BINARY_DIR}/musl-include)
  file(MAKE_DIRECTORY ${valgrind_only})
  file(CREATE_LINK ${PIPEPAIR_VALGRIND_INCLUDE_DIR}/valgrind ${valgrind_only}/valgrind SYMBOLIC)
  set(musl_extra_includes -idirafter ${valgrind_only})
endif()

add_executable(pipepair ${PIPEPAIR_CORE_SOURCES} ${PIPEPAIR_PLATFORM_SOURCES}
  ${PIPEPAIR_SEAMED_SOURCES} ${PROJECT_SOURCE_DIR}/src/pipepair.cpp)
target_include_directories(pipepair PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(pipepair PRIVATE PIPEPAIR_VERSION="${PROJECT_VERSION}")
# Nothing throws and nothing asks a type: neither needs a run-time.
target_compile_options(pipepair PRIVATE -nostdinc -isystem ${PIPEPAIR_MUSL_INCLUDE_DIR}
  ${musl_extra_includes} -fno-exceptions -fno-rtti)
# Debian 12's musl (1.2.3) cannot apply packed relative relocations
# (DT_RELR), so none are asked for: its static PIE would crash at once.
target_link_options(pipepair PRIVATE -static-pie -nostartfiles -nodefaultlibs
  ${PIPEPAIR_MUSL_LIBRARY_DIR}/rcrt1.o ${PIPEPAIR_MUSL_LIBRARY_DIR}/crti.o ${musl_crtbeginS_o})
target_link_libraries(pipepair PRIVATE -Wl,--start-group ${PIPEPAIR_MUSL_LIBRARY_DIR}/libc.a
  ${musl_libgcc_a} -Wl,--end-group ${musl_crtendS_o} ${PIPEPAIR_MUSL_LIBRARY_DIR}/crtn.o)
