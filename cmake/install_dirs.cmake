# SPDX-License-Identifier: BSD-2-Clause
# The installed tree's directories, in three forms: where the install rules
# put things (relative to the install prefix, from GNUInstallDirs), the
# built-in directories of the programs (absolute, ending in /), and the
# relative forms the manual page shows. Included from the top-level file once
# GNUInstallDirs and the build constants are set.

# The modes of everything installed, whatever the umask of the install and
# whatever modes the sources have (`git archive` writes files 0664): files
# 0644, programs and directories 0755, as a package wants them. install()
# gives files and programs their modes by itself; the directories that it
# makes on the way take the default below, and the files written by scripts
# (the Meson native file, the .deb's documents) take ZARN_FILE_PERMISSIONS.
set(ZARN_FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(ZARN_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${ZARN_DIRECTORY_PERMISSIONS})

# The installed names (ZARN_TARGET_PREFIXED_NAMES): ZARN_NAME_PREFIX goes in
# front of the programs' and the manual pages' names; ZARN_PACKAGE_NAME is the
# package's, spelled as Debian allows (lower case, '_' as '-':
# zarn-x86-64-linux-gnu, as binutils-x86-64-linux-gnu). Each package's
# documents lie in a directory named after it, unless CMAKE_INSTALL_DOCDIR is
# given.
if(ZARN_TARGET_PREFIXED_NAMES)
  set(ZARN_NAME_PREFIX "${ZARN_TARGET_TRIPLE}-")
  string(TOLOWER "zarn-${ZARN_TARGET_TRIPLE}" ZARN_PACKAGE_NAME)
  string(REPLACE "_" "-" ZARN_PACKAGE_NAME "${ZARN_PACKAGE_NAME}")
  if("$CACHE{CMAKE_INSTALL_DOCDIR}" STREQUAL "")
    set(CMAKE_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZARN_PACKAGE_NAME}")
  endif()
else()
  set(ZARN_NAME_PREFIX "")
  set(ZARN_PACKAGE_NAME zarn)
endif()

# Private directories of the wrappers, as install destinations.
set(ZARN_INSTALL_BINDIR "${CMAKE_INSTALL_BINDIR}")
set(ZARN_INSTALL_LIBDIR "${CMAKE_INSTALL_LIBDIR}/zarn")
set(ZARN_INSTALL_LIBEXECDIR "${CMAKE_INSTALL_LIBEXECDIR}/zarn")
set(ZARN_INSTALL_MANDIR "${CMAKE_INSTALL_MANDIR}")
# Where a packager puts the real tools: <prefix>/<triple>/bin, as a compiler
# installation has them.
set(ZARN_INSTALL_TOOLDIR "${ZARN_TARGET_TRIPLE}/bin")

# zarn_built_in_dir(NAME FULL_DIR): NAME, when its cache entry is empty,
# becomes FULL_DIR; either way it ends in / (the programs join file names to
# it). A normal variable, so that a later change of the prefix reaches it.
function(zarn_built_in_dir name full_dir)
  set(dir "${${name}}")
  if(dir STREQUAL "")
    set(dir "${full_dir}")
  endif()
  if(NOT dir MATCHES "/$")
    string(APPEND dir "/")
  endif()
  if(NOT IS_ABSOLUTE "${dir}")
    message(FATAL_ERROR "${name}=${dir}: a built-in directory must be absolute")
  endif()
  set(${name} "${dir}" PARENT_SCOPE)
endfunction()
zarn_built_in_dir(ZARN_STANDARD_BIN_DIR "${CMAKE_INSTALL_FULL_BINDIR}")
zarn_built_in_dir(ZARN_STANDARD_LIB_DIR "${CMAKE_INSTALL_FULL_LIBDIR}/zarn")
zarn_built_in_dir(ZARN_STANDARD_LIBEXEC_DIR "${CMAKE_INSTALL_FULL_LIBEXECDIR}/zarn")

# From the versioned library directory up to the installation's root, whose
# <triple>/bin holds the tools: "../../../../" when the library directory is
# lib, one more "../" per further level (lib/x86_64-linux-gnu).
file(RELATIVE_PATH ZARN_RELATIVE_STEP
  "${ZARN_STANDARD_LIB_DIR}${ZARN_TARGET_TRIPLE}/${ZARN_COMPILER_VERSION}" "${CMAKE_INSTALL_PREFIX}")
# (file(RELATIVE_PATH) ends a path of ".." alone in / or not, by version.)
string(REGEX REPLACE "/+$" "" ZARN_RELATIVE_STEP "${ZARN_RELATIVE_STEP}")
string(APPEND ZARN_RELATIVE_STEP "/")

# zarn_from_bin(OUT DIR): DIR as the programs reach it from their own
# directory once the tree has moved: one "../" per component of the bin
# directory after those it shares with DIR, then the rest of DIR.
function(zarn_from_bin out dir)
  string(REGEX MATCHALL "[^/]+" bin_parts "${ZARN_STANDARD_BIN_DIR}")
  string(REGEX MATCHALL "[^/]+" dir_parts "${dir}")
  list(LENGTH bin_parts bin_count)
  list(LENGTH dir_parts dir_count)
  set(common 0)
  while(common LESS bin_count AND common LESS dir_count)
    list(GET bin_parts ${common} b)
    list(GET dir_parts ${common} d)
    if(NOT b STREQUAL d)
      break()
    endif()
    math(EXPR common "${common} + 1")
  endwhile()
  math(EXPR up "${bin_count} - ${common}")
  string(REPEAT "../" ${up} result)
  list(SUBLIST dir_parts ${common} -1 rest)
  foreach(part IN LISTS rest)
    string(APPEND result "${part}/")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()
zarn_from_bin(ZARN_LIB_FROM_BIN "${ZARN_STANDARD_LIB_DIR}")
zarn_from_bin(ZARN_LIBEXEC_FROM_BIN "${ZARN_STANDARD_LIBEXEC_DIR}")

# The installation's directories relative to its root, as the manual page
# names them (root/bin/...).
foreach(kind BIN LIB LIBEXEC)
  file(RELATIVE_PATH ZARN_ROOT_${kind}_DIR "${CMAKE_INSTALL_PREFIX}" "${ZARN_STANDARD_${kind}_DIR}")
  string(REGEX REPLACE "/+$" "" ZARN_ROOT_${kind}_DIR "${ZARN_ROOT_${kind}_DIR}")
  string(APPEND ZARN_ROOT_${kind}_DIR "/")
endforeach()
# The integration files' directory, likewise: one per target when the names
# carry it, as the library and libexec directories are.
set(ZARN_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/zarn")
set(ZARN_FULL_DATADIR "${CMAKE_INSTALL_FULL_DATADIR}/zarn")
if(ZARN_TARGET_PREFIXED_NAMES)
  string(APPEND ZARN_INSTALL_DATADIR "/${ZARN_TARGET_TRIPLE}")
  string(APPEND ZARN_FULL_DATADIR "/${ZARN_TARGET_TRIPLE}")
endif()
file(RELATIVE_PATH ZARN_ROOT_DATA_DIR "${CMAKE_INSTALL_PREFIX}" "${ZARN_FULL_DATADIR}")
string(REGEX REPLACE "/+$" "" ZARN_ROOT_DATA_DIR "${ZARN_ROOT_DATA_DIR}")
string(APPEND ZARN_ROOT_DATA_DIR "/")
