# An install by hand into a scratch DESTDIR, then the uninstall target, for a plain prefix and
# odd ones: no file of the tool may remain, nor any folder but the prefix's standard ones and a
# file of the user's own, and the package's lintian overrides must never have been installed.
# The build's own install_manifest.txt is kept as it was.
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

# A plain prefix, and ones that would be patterns if taken as such.
set(ENV{DESTDIR} "${SCRATCH}")
foreach(prefix /usr/local "/opt/c++" "/opt/x(1)" "/opt/a[b]" "/opt/it's a=b")
  file(REMOVE_RECURSE "${SCRATCH}")
  run(${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}")
  set(root "${SCRATCH}${prefix}")
  foreach(path bin/orvinta bin/orvinta-bridge-sim share/man/man1/orvinta.1.gz
               share/bash-completion/completions/orvinta share/zsh/vendor-completions/_orvinta
               share/fish/vendor_completions.d/orvinta.fish
               share/doc/orvinta/orvinta0.conf.example share/doc/orvinta/README
               share/doc/orvinta/copyright share/doc/orvinta/changelog.gz)
    if(NOT EXISTS "${root}/${path}")
      message(FATAL_ERROR "the install to ${prefix} wrote no ${path}")
    endif()
  endforeach()
  if(EXISTS "${root}/share/lintian")
    message(FATAL_ERROR "an install by hand wrote the package's lintian overrides")
  endif()
  # A file of the user's own beside the tool's stays, and so does its folder.
  file(WRITE "${root}/share/doc/mine.txt" "kept")

  run(${CMAKE_COMMAND} --build "${BUILD}" --target uninstall)
  # Globbed from the scratch folder, whose name is no pattern.
  file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE "${SCRATCH}" "${SCRATCH}/*")
  list(SORT left)
  string(SUBSTRING "${prefix}" 1 -1 under)
  get_filename_component(top "${under}" DIRECTORY)
  set(standard ${top} ${under})
  foreach(folder bin share share/doc share/doc/mine.txt share/man share/man/man1)
    list(APPEND standard "${under}/${folder}")
  endforeach()
  list(SORT standard)
  if(NOT left STREQUAL standard)
    message(FATAL_ERROR "the uninstall from ${prefix} left: ${left}")
  endif()
endforeach()

file(REMOVE_RECURSE "${SCRATCH}")
file(REMOVE "${manifest}")
if(EXISTS "${SCRATCH}.manifest")
  file(RENAME "${SCRATCH}.manifest" "${manifest}")
endif()
