# An install by hand into a scratch DESTDIR, then the uninstall target: no file of the tool may
# remain, nor any folder but the prefix's standard ones, and the package's lintian overrides
# must never have been installed. The build's own install_manifest.txt is kept as it was.
#
#   cmake -DBUILD=build/native -DSCRATCH=/tmp/x -P tests/uninstall_test.cmake
cmake_minimum_required(VERSION 3.25)
set(manifest "${BUILD}/install_manifest.txt")
file(REMOVE_RECURSE "${SCRATCH}")
if(EXISTS "${manifest}")
  file(RENAME "${manifest}" "${SCRATCH}.manifest")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${status}")
  endif()
endfunction()

set(ENV{DESTDIR} "${SCRATCH}")
run(${CMAKE_COMMAND} --install "${BUILD}" --prefix /usr/local)
set(root "${SCRATCH}/usr/local")
foreach(path bin/orvinta bin/orvinta-bridge-sim share/man/man1/orvinta.1.gz
             share/bash-completion/completions/orvinta share/doc/orvinta/orvinta0.conf.example)
  if(NOT EXISTS "${root}/${path}")
    message(FATAL_ERROR "the install wrote no ${path}")
  endif()
endforeach()
if(EXISTS "${root}/share/lintian")
  message(FATAL_ERROR "an install by hand wrote the package's lintian overrides")
endif()

run(${CMAKE_COMMAND} --build "${BUILD}" --target uninstall)
file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE "${SCRATCH}" "${SCRATCH}/*")
list(SORT left)
set(standard usr usr/local usr/local/bin usr/local/share usr/local/share/doc usr/local/share/man
             usr/local/share/man/man1)
if(NOT left STREQUAL standard)
  message(FATAL_ERROR "the uninstall left: ${left}")
endif()

file(REMOVE_RECURSE "${SCRATCH}")
file(REMOVE "${manifest}")
if(EXISTS "${SCRATCH}.manifest")
  file(RENAME "${SCRATCH}.manifest" "${manifest}")
endif()
