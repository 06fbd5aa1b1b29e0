# The POSIX binaries are hardened as Debian builds its own: position
# independent, stack protection, checked string and memory calls (which need
# the optimiser), and relocations made read-only before main runs. Each is
# added only where the builder's own flags (a distribution's CXXFLAGS and
# LDFLAGS) do not already choose it, so that their choice, a higher
# fortification level or none at all, is the one that holds.
include(CheckCXXSourceCompiles)

set(CMAKE_POSITION_INDEPENDENT_CODE ON)

set(configs ${CMAKE_CONFIGURATION_TYPES})
if(NOT configs)
  set(configs ${CMAKE_BUILD_TYPE})
endif()

# A compiler that defines _FORTIFY_SOURCE itself when optimising (Ubuntu's)
# has chosen its level already.
if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
  set(CMAKE_REQUIRED_FLAGS -O2)
  check_cxx_source_compiles([[
#ifndef _FORTIFY_SOURCE
#error the compiler leaves the level to us
#endif
int main() { return 0; }]] PIPEPAIR_COMPILER_FORTIFIES)
  unset(CMAKE_REQUIRED_FLAGS)
endif()
foreach(config ${configs})
  string(TOUPPER "${config}" upper)
  set(flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}}")
  set(link_flags "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${upper}}")
  if(NOT flags MATCHES "-f(no-)?stack-protector")
    add_compile_options($<$<CONFIG:${config}>:-fstack-protector-strong>)
  endif()
  # Without the optimiser the C library checks nothing, and warns.
  if(NOT PIPEPAIR_COMPILER_FORTIFIES AND NOT flags MATCHES "_FORTIFY_SOURCE"
     AND flags MATCHES "(^| )-O([1-9sz]|fast)?( |$)")
    add_compile_options($<$<CONFIG:${config}>:-D_FORTIFY_SOURCE=2>)
  endif()
  if(NOT link_flags MATCHES "z[ ,]?(no)?relro")
    add_link_options($<$<CONFIG:${config}>:-Wl,-z,relro>)
  endif()
  if(NOT link_flags MATCHES "z[ ,]?(now|lazy)")
    add_link_options($<$<CONFIG:${config}>:-Wl,-z,now>)
  endif()
endforeach()
