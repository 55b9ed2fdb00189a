# Installation (GNUInstallDirs; honours CMAKE_INSTALL_PREFIX and DESTDIR) and the Debian
# packages that CPack makes of it.
include(GNUInstallDirs)

install(TARGETS orvinta orvinta-bridge-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages go in compressed, as man and the Debian tools expect. The paths reach the shell as
# its arguments, never inside its script, so that any character in them is safe.
set(man_pages ${PROJECT_SOURCE_DIR}/src/orvinta.1
              ${PROJECT_SOURCE_DIR}/bridge-sim/orvinta-bridge-sim.1)
set(compressed)
foreach(page IN LISTS man_pages)
  get_filename_component(name ${page} NAME)
  add_custom_command(OUTPUT ${name}.gz
                     COMMAND sh -c [[gzip -9nc "$1" > "$2"]] sh ${page} ${name}.gz
                     DEPENDS ${page} VERBATIM)
  list(APPEND compressed ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
endforeach()
add_custom_command(OUTPUT changelog.gz
                   COMMAND sh -c [[gzip -9nc "$1" > "$2"]] sh
                           ${PROJECT_SOURCE_DIR}/packaging/changelog changelog.gz
                   DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(orvinta_docs ALL DEPENDS ${compressed} changelog.gz)

install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completion/orvinta DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# Where Debian's zsh and fish look for the completions of packages.
install(FILES completion/_orvinta DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES completion/orvinta.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES packaging/orvinta0.conf.example packaging/copyright
              ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES packaging/README.example DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README)
# CMake's install_manifest.txt splits a path at each of its semicolons, a prefix's among them.
# The uninstall reads this list instead, one whole path a line, written as the install ends.
install(CODE [[
  string(REPLACE ";${CMAKE_INSTALL_PREFIX}/" "\n${CMAKE_INSTALL_PREFIX}/" orvinta_installed
         "${CMAKE_INSTALL_MANIFEST_FILES}")
  file(WRITE "${CMAKE_CURRENT_LIST_DIR}/installed_files.txt" "${orvinta_installed}\n")
]])

# The lintian overrides belong to the Debian package alone, not to an install by hand.
if(ORVINTA_STATIC)
  install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME orvinta COMPONENT debian EXCLUDE_FROM_ALL)
endif()

# `cmake --build BUILD --target uninstall` undoes `cmake --install BUILD`, folders included,
# but leaves the prefix's standard folders standing.
set(orvinta_standard_folders ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_DATADIR}
    ${CMAKE_INSTALL_MANDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DATADIR}/doc)
add_custom_target(uninstall
                  COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/uninstall.sh
                          ${CMAKE_BINARY_DIR}/installed_files.txt ${CMAKE_INSTALL_BINDIR}
                          ${orvinta_standard_folders}
                  VERBATIM)

# Debian packages: the architecture is the build's (a toolchain file names a board's, or none
# where Debian has no such architecture: that board ships as an archive only).
if(NOT ORVINTA_DEB_ARCHITECTURE AND NOT CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE ORVINTA_DEB_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT ORVINTA_DEB_ARCHITECTURE)
  return()
endif()
set(CPACK_GENERATOR DEB)
# Everything an install writes, and the package's own component.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/"
                                 "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")
set(CPACK_PACKAGE_NAME orvinta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The orvinta developers")
set(CPACK_PACKAGE_CONTACT "The orvinta developers <developers@orvinta.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "switch, dim and colour RGBW LED bulbs through their Wi-Fi bridge")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ORVINTA_DEB_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# bash-completion is what loads the completion; the tool works without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://orvinta-cli.example.org)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "orvinta is a one-shot command for shell scripts and home-automation hooks: it
sends the three-byte UDP datagrams of the bulbs' Wi-Fi bridge (protocol
versions 3.0 and 4.0) to switch the bulbs of a zone on or off, set them to
white, a colour or a brightness, or run disco mode, and exits with status 0
when every datagram went out.

The package also holds orvinta-bridge-sim, a stand-in bridge that decodes
and checks every datagram, for trying commands without a bridge.")
# dpkg-shlibdeps finds what the binaries need (nothing, when they are static); it cannot read
# a cross build's binaries, which are static anyway.
if(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
