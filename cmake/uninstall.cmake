# Removes what `cmake --install` wrote, as listed in its install_manifest.txt, and the folders
# that are left empty, climbing no higher than the standard folders of the prefix.
#
#   [DESTDIR=...] cmake -DMANIFEST=build/release/install_manifest.txt -DBINDIR=bin \
#     -DKEEP="bin;share;..." -P cmake/uninstall.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} does not exist.")
endif()
file(STRINGS "${MANIFEST}" listed)
# The manifest names the paths under the prefix; an install into DESTDIR put them below it.
set(installed)
foreach(path IN LISTS listed)
  list(APPEND installed "$ENV{DESTDIR}${path}")
endforeach()

# The prefix is where the tool went, less its bin folder.
set(prefix)
foreach(path IN LISTS installed)
  if(path MATCHES "^(.*)/${BINDIR}/orvinta$")
    set(prefix "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(prefix STREQUAL "")
  message(FATAL_ERROR "${MANIFEST} names no ${BINDIR}/orvinta.")
endif()
set(kept "${prefix}")
foreach(folder IN LISTS KEEP)
  list(APPEND kept "${prefix}/${folder}")
endforeach()

set(folders)
foreach(path IN LISTS installed)
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  endif()
  get_filename_component(folder "${path}" DIRECTORY)
  list(APPEND folders "${folder}")
endforeach()

foreach(folder IN LISTS folders)
  while(IS_DIRECTORY "${folder}" AND NOT folder IN_LIST kept AND folder MATCHES "^${prefix}/")
    file(GLOB entries LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
    if(entries)
      break()
    endif()
    message(STATUS "Removing ${folder}/")
    file(REMOVE_RECURSE "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
