# Installation (GNUInstallDirs; honours CMAKE_INSTALL_PREFIX and DESTDIR) and the Debian
# packages that CPack makes of it.
include(GNUInstallDirs)

# The folders that the install makes are its own, to be removed by the uninstall; those that
# stood before it (the prefix's, another package's, the user's) are not. Before anything is
# written, each folder that a file goes into, and each above it up to the root (or DESTDIR),
# is noted when it does not exist; the install's last step keeps those that exist then.
set(orvinta_install_folders ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1
    ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions ${CMAKE_INSTALL_DATADIR}/zsh/site-functions
    ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d ${CMAKE_INSTALL_DOCDIR})
install(CODE "set(orvinta_install_folders [==[${orvinta_install_folders}]==])")
install(CODE [[
  # One path a line: a path may hold a semicolon, which would split a CMake list.
  set(orvinta_missing_folders "")
  foreach(folder IN LISTS orvinta_install_folders)
    if(NOT IS_ABSOLUTE "${folder}")
      set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
    endif()
    while(NOT folder STREQUAL "/" AND NOT folder STREQUAL "")
      if(NOT IS_DIRECTORY "$ENV{DESTDIR}${folder}" AND NOT IS_SYMLINK "$ENV{DESTDIR}${folder}")
        string(APPEND orvinta_missing_folders "${folder}\n")
      endif()
      get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
  endforeach()
]])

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
# zsh's completion goes where zsh looks under the prefix of the install, which is known only
# as it runs (`cmake --install --prefix`, CPack): Debian's zsh takes its packages' completions
# from /usr/share/zsh/vendor-completions, and every zsh looks in PREFIX/share/zsh/site-functions
# for /usr/local. It is a component of its own, so that the RPM can put it where Fedora's and
# openSUSE's zsh look instead.
install(CODE "set(orvinta_zsh_completion [==[${PROJECT_SOURCE_DIR}/completion/_orvinta]==])
              set(orvinta_zsh_datadir [==[${CMAKE_INSTALL_DATADIR}]==])" COMPONENT zsh)
install(CODE [[
  if(CMAKE_INSTALL_PREFIX MATCHES "^/usr/*$")
    set(orvinta_zsh_folder vendor-completions)
  else()
    set(orvinta_zsh_folder site-functions)
  endif()
  if(NOT IS_ABSOLUTE "${orvinta_zsh_datadir}")
    set(orvinta_zsh_datadir "${CMAKE_INSTALL_PREFIX}/${orvinta_zsh_datadir}")
  endif()
  file(INSTALL DESTINATION "${orvinta_zsh_datadir}/zsh/${orvinta_zsh_folder}"
       TYPE FILE FILES "${orvinta_zsh_completion}")
]] COMPONENT zsh)
install(FILES completion/orvinta.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
include(${CMAKE_CURRENT_LIST_DIR}/licences.cmake)
install(FILES packaging/orvinta0.conf.example ${CMAKE_CURRENT_BINARY_DIR}/copyright
              ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES packaging/README.example DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README)
# CMake's install_manifest.txt splits a path at each of its semicolons, a prefix's among them.
# The uninstall reads this list instead, one whole path a line, written as the install ends;
# and installed_folders.txt, the folders this install made and those that an earlier install
# to the same place made and still stand.
install(CODE [[
  string(REPLACE ";${CMAKE_INSTALL_PREFIX}/" "\n${CMAKE_INSTALL_PREFIX}/" orvinta_installed
         "${CMAKE_INSTALL_MANIFEST_FILES}")
  file(WRITE "${CMAKE_CURRENT_LIST_DIR}/installed_files.txt" "${orvinta_installed}\n")
  set(orvinta_folders_file "${CMAKE_CURRENT_LIST_DIR}/installed_folders.txt")
  set(orvinta_candidates "${orvinta_missing_folders}")
  if(EXISTS "${orvinta_folders_file}")
    file(READ "${orvinta_folders_file}" orvinta_earlier)
    if(orvinta_earlier MATCHES "^root ([^\n]*)\n(.*)$" AND CMAKE_MATCH_1 STREQUAL "$ENV{DESTDIR}")
      string(APPEND orvinta_candidates "${CMAKE_MATCH_2}")
    endif()
  endif()
  set(orvinta_made "")
  while(NOT orvinta_candidates STREQUAL "")
    string(FIND "${orvinta_candidates}" "\n" orvinta_end)
    string(SUBSTRING "${orvinta_candidates}" 0 ${orvinta_end} folder)
    math(EXPR orvinta_end "${orvinta_end} + 1")
    string(SUBSTRING "${orvinta_candidates}" ${orvinta_end} -1 orvinta_candidates)
    if(NOT folder STREQUAL "" AND IS_DIRECTORY "$ENV{DESTDIR}${folder}")
      string(APPEND orvinta_made "${folder}\n")
    endif()
  endwhile()
  file(WRITE "${orvinta_folders_file}" "root $ENV{DESTDIR}\n${orvinta_made}")
]])

# The lintian overrides belong to the Debian package alone, not to an install by hand.
if(ORVINTA_STATIC)
  install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME orvinta COMPONENT debian EXCLUDE_FROM_ALL)
endif()
# The RPM's own: zsh's completion where Fedora's and openSUSE's zsh look, and the licences, the
# project's and those of what the binaries carry, where their packages keep theirs.
install(FILES completion/_orvinta DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions
        COMPONENT rpm EXCLUDE_FROM_ALL)
install(FILES LICENSE ${orvinta_licence_texts} DESTINATION ${CMAKE_INSTALL_DATADIR}/licenses/orvinta
        COMPONENT rpm EXCLUDE_FROM_ALL)

# `cmake --build BUILD --target uninstall` undoes `cmake --install BUILD`: the files it wrote and
# the folders it made, and nothing that stood before it.
add_custom_target(uninstall
                  COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/uninstall.sh
                          ${CMAKE_BINARY_DIR}/installed_files.txt
                          ${CMAKE_BINARY_DIR}/installed_folders.txt
                  VERBATIM)

# Packages: the architectures are the build's (a toolchain file names a board's, or none where
# Debian or the RPM systems have no such architecture: that board ships as an archive only).
if(NOT ORVINTA_DEB_ARCHITECTURE AND NOT CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE ORVINTA_DEB_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT ORVINTA_DEB_ARCHITECTURE AND NOT ORVINTA_RPM_ARCHITECTURE)
  return()
endif()
set(CPACK_GENERATOR DEB)
# Everything an install writes, and the package's own component; the RPM takes zsh's
# completion from its own component instead.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/"
                                 "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")
set(CPACK_ORVINTA_RPM_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
                               "${CMAKE_BINARY_DIR};${PROJECT_NAME};rpm;/")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-generator.cmake)
set(CPACK_PACKAGE_NAME orvinta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The orvinta developers")
set(CPACK_PACKAGE_CONTACT "The orvinta developers <developers@orvinta.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "switch, dim and colour RGBW LED bulbs through their Wi-Fi bridge")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(orvinta_description
    "orvinta is a one-shot command for shell scripts and home-automation hooks: it
sends the three-byte UDP datagrams of the bulbs' Wi-Fi bridge (protocol
versions 3.0 and 4.0) to switch the bulbs of a zone on or off or to their
night light, set them to white, a colour (by number, by name or as #RRGGBB)
or a brightness (1 to 19 or in percent), or run disco mode, and exits with
status 0 when every datagram went out.

The package also holds orvinta-bridge-sim, a stand-in bridge that decodes
and checks every datagram, for trying commands without a bridge.")
set(orvinta_homepage https://orvinta-cli.example.org)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ORVINTA_DEB_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# bash-completion is what loads the completion; the tool works without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${orvinta_homepage})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${orvinta_description}")
# dpkg-shlibdeps finds what the binaries need (nothing, when they are static); it cannot read
# a cross build's binaries, which are static anyway.
if(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# The RPM, for the boards whose builds are static: it depends on nothing.
if(ORVINTA_RPM_ARCHITECTURE)
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${ORVINTA_RPM_ARCHITECTURE})
  set(CPACK_RPM_PACKAGE_RELEASE 1)
  set(CPACK_RPM_PACKAGE_SUMMARY "Switch, dim and colour RGBW LED bulbs through their Wi-Fi bridge")
  set(CPACK_RPM_PACKAGE_DESCRIPTION "${orvinta_description}")
  set(CPACK_RPM_PACKAGE_LICENSE MIT)
  set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
  set(CPACK_RPM_PACKAGE_URL ${orvinta_homepage})
  set(CPACK_PACKAGE_RELOCATABLE OFF)
  set(CPACK_RPM_PACKAGE_AUTOREQPROV OFF)
  # The folders that the system and the shells own; the package owns only its own.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
      /usr/share/man /usr/share/man/man1 /usr/share/bash-completion
      /usr/share/bash-completion/completions /usr/share/zsh
      /usr/share/zsh/site-functions /usr/share/fish /usr/share/fish/vendor_completions.d
      /usr/share/licenses)
  # The changelog is the Debian package's, in the RPM's form.
  include(${PROJECT_SOURCE_DIR}/cmake/rpm-changelog.cmake)
  orvinta_rpm_changelog(${PROJECT_SOURCE_DIR}/packaging/changelog
                        ${CMAKE_BINARY_DIR}/rpm-changelog)
  set(CPACK_RPM_CHANGELOG_FILE ${CMAKE_BINARY_DIR}/rpm-changelog)
  # Reproducible: the build time and the files' times are SOURCE_DATE_EPOCH's where it is set,
  # the build host is no machine's, the payload's compression is single-threaded. The binaries
  # are stripped already, and rpmbuild's own stripping and debug packages would run this
  # machine's tools on another CPU's binaries.
  set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${CPACK_PACKAGE_CONTACT}
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _binary_payload w9.gzdio
%define __os_install_post %{nil}
%define debug_package %{nil}
%define _build_id_links none")
endif()
include(CPack)
