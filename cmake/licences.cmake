# What the binaries carry of other works, linked in statically, with their licences:
#   copyright    the machine-readable Debian copyright file, for every install and package: the
#                project's own licence, then each carried work, which binary holds it, and the
#                Debian package and source package it came from
#   COPYRIGHT.musl, LGPL-2.1
#                the licence texts of musl and of glibc, where a binary holds them, for the
#                archives and the RPM (a Debian system has them in /usr/share/common-licenses
#                and the musl package's copyright)
# Everything is found from the files the link takes, asked of dpkg.

# "PACKAGE VERSION, from Debian's source package SOURCE SOURCE-VERSION" for the package that
# holds FILE, or a word that it holds none.
function(orvinta_debian_package file out)
  file(REAL_PATH "${file}" real)
  execute_process(COMMAND dpkg -S "${real}" OUTPUT_VARIABLE owner RESULT_VARIABLE failed
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(failed)
    set(${out} "not from a Debian package (${real})" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE ": .*$" "" owner "${owner}")
  execute_process(COMMAND dpkg-query -W
                          "-f=\${Package} \${Version}, from Debian's source package \${source:Package} \${source:Version}"
                          "${owner}"
                  OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/gcc-file.cmake)

set(orvinta_carried "")
set(orvinta_licence_texts "")
if(ORVINTA_STATIC)
  orvinta_gcc_file(libgcc.a libgcc)
  orvinta_gcc_file(libstdc++.a libstdcxx)
  orvinta_gcc_file(libc.a glibc)
  orvinta_debian_package("${libgcc}" libgcc_from)
  orvinta_debian_package("${libstdcxx}" libstdcxx_from)
  orvinta_debian_package("${glibc}" glibc_from)
  if(ORVINTA_MUSL)
    if(ORVINTA_MUSL_FROM_SOURCE)
      string(CONCAT musl_from "built for this board from Debian's source package musl "
                    "${ORVINTA_MUSL_SOURCE_VERSION}")
    else()
      orvinta_debian_package("${orvinta_musl_lib}/libc.a" musl_from)
    endif()
    file(GLOB musl_copyright "${ORVINTA_MUSL_SOURCE}/musl-*/COPYRIGHT")
    if(NOT musl_copyright)
      message(FATAL_ERROR "musl's COPYRIGHT is not in Debian's musl source in "
                          "${ORVINTA_MUSL_SOURCE}, and the tool carries musl: run "
                          "tools/install-deps boards")
    endif()
    configure_file(${musl_copyright} COPYRIGHT.musl COPYONLY)
    list(APPEND orvinta_licence_texts ${CMAKE_CURRENT_BINARY_DIR}/COPYRIGHT.musl)
    string(APPEND orvinta_carried "
Files: musl/*
Copyright: 2005-2020 Rich Felker, et al.
License: Expat
Comment: musl, the C library linked into usr/bin/orvinta: ${musl_from}.
 Its COPYRIGHT, which lists its authors and the few parts under other
 permissive licences, comes as COPYRIGHT.musl with the archives and the RPM.
")
    set(glibc_holders "usr/bin/orvinta-bridge-sim")
  else()
    set(glibc_holders "usr/bin/orvinta and usr/bin/orvinta-bridge-sim")
  endif()
  set(lgpl /usr/share/common-licenses/LGPL-2.1)
  if(EXISTS ${lgpl})
    configure_file(${lgpl} LGPL-2.1 COPYONLY)
    list(APPEND orvinta_licence_texts ${CMAKE_CURRENT_BINARY_DIR}/LGPL-2.1)
  endif()
  string(APPEND orvinta_carried "
Files: glibc/*
Copyright: 1991-2022 Free Software Foundation, Inc. and others
License: LGPL-2.1+
Comment: The GNU C Library, linked into ${glibc_holders}:
 ${glibc_from}. Its source is in Debian's archive
 (apt-get source, or https://snapshot.debian.org/), and orvinta's own at
 https://orvinta-cli.example.org, to link the binary with another build of it.

Files: gcc/*
Copyright: Free Software Foundation, Inc.
License: GPL-3+ with GCC-exception-3.1
Comment: libgcc, linked into both binaries: ${libgcc_from};
 and libstdc++, linked into usr/bin/orvinta-bridge-sim: ${libstdcxx_from}.
 The GCC Runtime Library Exception 3.1 lets a program that GCC compiled carry
 them under the program's own terms.
")
endif()
set(orvinta_more_licences "")
if(ORVINTA_STATIC)
  set(orvinta_more_licences "
License: LGPL-2.1+
 This library is free software; you can redistribute it and/or modify it
 under the terms of the GNU Lesser General Public License as published by the
 Free Software Foundation; either version 2.1 of the License, or (at your
 option) any later version.
 .
 On Debian systems, the complete text of the GNU Lesser General Public License
 version 2.1 is in /usr/share/common-licenses/LGPL-2.1; the archives and the
 RPM hold it as LGPL-2.1.

License: GPL-3+ with GCC-exception-3.1
 These libraries are free software; you can redistribute them and/or modify
 them under the terms of the GNU General Public License as published by the
 Free Software Foundation; either version 3, or (at your option) any later
 version. Under Section 7 of GPL version 3, you are granted additional
 permissions described in the GCC Runtime Library Exception, version 3.1, as
 published by the Free Software Foundation.
 .
 On Debian systems, the complete text of the GNU General Public License
 version 3 is in /usr/share/common-licenses/GPL-3.
")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in copyright @ONLY)
