# Programs built and linked on musl, through orvinta_build_on_musl(TARGET): the tool, and the
# benchmark's minimal program. Their sources are compiled with the toolchain's compilers over
# musl's headers (C++ with libstdc++'s header-only parts), and linked static with musl's start
# files and libc.a and with libgcc, nothing else. The stand-in and the tests stay on the
# toolchain's own C library, which is what GoogleTest and the C++ runtime are built for.
#
# ORVINTA_MUSL names musl's triplet. Where Debian packages a musl that serves the board, it is
# the folder name of that multiarch musl-dev: /usr/include/TRIPLET and /usr/lib/TRIPLET. Where
# it does not (ORVINTA_MUSL_FROM_SOURCE), musl is built from Debian's source, which
# tools/install-deps fetched into ORVINTA_MUSL_SOURCE, with the board's compiler and flags, once
# for all the trees and presets that build it the same (cmake/build-musl.sh).
set(orvinta_cache "$ENV{XDG_CACHE_HOME}")
if(NOT orvinta_cache)
  set(orvinta_cache "$ENV{HOME}/.cache")
endif()
set(ORVINTA_MUSL_SOURCE "${orvinta_cache}/orvinta/musl-source" CACHE PATH
    "Where tools/install-deps fetched Debian's musl source")
set(ORVINTA_MUSL_CACHE "${orvinta_cache}/orvinta/musl" CACHE PATH
    "Where musl is built from that source, once for each board's compiler and flags")
if(ORVINTA_MUSL_FROM_SOURCE)
  file(GLOB orvinta_musl_tree LIST_DIRECTORIES true "${ORVINTA_MUSL_SOURCE}/musl-*")
  list(FILTER orvinta_musl_tree INCLUDE REGEX "/musl-[0-9.]+$")
  list(LENGTH orvinta_musl_tree count)
  if(NOT count EQUAL 1 OR NOT EXISTS "${orvinta_musl_tree}/configure")
    message(FATAL_ERROR "Debian's musl source is not in ${ORVINTA_MUSL_SOURCE}, and this board "
                        "is built on musl: run tools/install-deps boards")
  endif()
  # The source's Debian version, which the builds are cached by and the licences and the
  # release name.
  file(GLOB orvinta_musl_dsc "${ORVINTA_MUSL_SOURCE}/musl_*.dsc")
  string(REGEX REPLACE ".*/musl_(.*)\\.dsc$" "\\1" version "${orvinta_musl_dsc}")
  set(ORVINTA_MUSL_SOURCE_VERSION "${version}" CACHE INTERNAL "Debian's version of the musl source")
  message(STATUS "musl for ${ORVINTA_MUSL}: building ${orvinta_musl_tree} "
                 "(${ORVINTA_MUSL_SOURCE_VERSION}) once for '${CMAKE_CXX_FLAGS}'")
  execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/build-musl.sh ${orvinta_musl_tree}
                          ${ORVINTA_MUSL_SOURCE_VERSION} ${ORVINTA_MUSL_CACHE} ${ORVINTA_MUSL} ${CMAKE_C_COMPILER} ${CMAKE_AR}
                          ${CMAKE_RANLIB} "${CMAKE_CXX_FLAGS}"
                  OUTPUT_VARIABLE orvinta_musl_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  set(orvinta_musl_include ${orvinta_musl_prefix}/include)
  set(orvinta_musl_lib ${orvinta_musl_prefix}/lib)
else()
  set(orvinta_musl_include /usr/include/${ORVINTA_MUSL})
  set(orvinta_musl_lib /usr/lib/${ORVINTA_MUSL})
endif()
if(NOT EXISTS ${orvinta_musl_include}/stdio.h OR NOT EXISTS ${orvinta_musl_lib}/libc.a)
  message(FATAL_ERROR "musl for ${ORVINTA_MUSL} is not installed (${orvinta_musl_include}, "
                      "${orvinta_musl_lib}): run tools/install-deps boards")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/gcc-file.cmake)

# The headers that the compiler searches, without its C library's: for C++ libstdc++'s own
# folders first, then musl's headers, then the compiler's (stddef.h, stdarg.h and the like).
orvinta_gcc_file(include orvinta_gcc_include)
set(orvinta_musl_headers -isystem${orvinta_musl_include} -isystem${orvinta_gcc_include})
set(orvinta_musl_cxx_headers)
foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
  if(dir MATCHES "/c\\+\\+/")
    list(APPEND orvinta_musl_cxx_headers -isystem${dir})
  endif()
endforeach()
list(APPEND orvinta_musl_cxx_headers ${orvinta_musl_headers} -include
     ${CMAKE_CURRENT_LIST_DIR}/musl/compat.h)

# A static link with nothing the driver would add: musl's start files around the objects, the
# compiler's constructors section files, libc.a and libgcc.a.
orvinta_gcc_file(crtbeginT.o orvinta_crtbegin)
orvinta_gcc_file(crtend.o orvinta_crtend)
orvinta_gcc_file(libgcc.a orvinta_libgcc)

# Builds `target` on musl.
function(orvinta_build_on_musl target)
  target_compile_options(${target} PRIVATE -nostdinc
    "$<IF:$<COMPILE_LANGUAGE:CXX>,${orvinta_musl_cxx_headers},${orvinta_musl_headers}>")
  target_link_options(${target} PRIVATE -static -nostdlib ${orvinta_musl_lib}/crt1.o
                      ${orvinta_musl_lib}/crti.o ${orvinta_crtbegin})
  target_link_libraries(${target} PRIVATE -Wl,--start-group ${orvinta_musl_lib}/libc.a
                        ${orvinta_libgcc} -Wl,--end-group ${orvinta_crtend}
                        ${orvinta_musl_lib}/crtn.o)
endfunction()
