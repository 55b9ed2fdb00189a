# Read by CPack for each package it makes: the RPM's files differ from the Debian package's
# where the systems that take each look for them.
if(CPACK_GENERATOR STREQUAL "RPM")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_ORVINTA_RPM_PROJECTS}")
endif()
