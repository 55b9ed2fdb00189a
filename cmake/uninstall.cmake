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

# The prefix is where the tool went, less its bin folder. Paths are compared as plain text,
# never as patterns: a prefix such as /opt/c++ or /opt/a[b] means what it says.
set(prefix)
set(tool "/${BINDIR}/orvinta")
string(LENGTH "${tool}" tool_length)
foreach(path IN LISTS installed)
  string(LENGTH "${path}" length)
  if(length GREATER tool_length)
    math(EXPR cut "${length} - ${tool_length}")
    string(SUBSTRING "${path}" ${cut} -1 tail)
    if(tail STREQUAL tool)
      string(SUBSTRING "${path}" 0 ${cut} prefix)
    endif()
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

# rmdir removes a folder only when it is empty, so nothing but what the install wrote can go.
foreach(folder IN LISTS folders)
  while(IS_DIRECTORY "${folder}" AND NOT folder IN_LIST kept)
    string(FIND "${folder}" "${prefix}/" at)
    if(NOT at EQUAL 0)
      break()
    endif()
    execute_process(COMMAND rmdir -- "${folder}" RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0)
      break()
    endif()
    message(STATUS "Removed ${folder}/")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
