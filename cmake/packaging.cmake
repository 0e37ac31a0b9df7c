# SPDX-License-Identifier: BSD-2-Clause
# Release archives, made by `cpack` in a build tree (the package preset's
# workflow runs it): a .tar.gz of the relocatable tree and a .deb for /usr.
# Both take the tree that `cmake --install` makes; cmake/package_tree.cmake
# then completes each as its format wants.
install(FILES LICENSE NEWS DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(ZARN_PACKAGE_MAINTAINER "zarn developers <zarn-devel@example.org>" CACHE STRING
  "Maintainer named in the .deb")

set(CPACK_PACKAGE_NAME ${ZARN_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "the zarn developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "archive tools that load the compiler's linker plugin")
# Lines of at most 80 characters, as Debian's control files want them.
set(zarn_installed_as "")
if(ZARN_TARGET_PREFIXED_NAMES)
  set(zarn_installed_as "\nThey are installed as ${ZARN_NAME_PREFIX}zarn-ar and so on.")
endif()
set(CPACK_PACKAGE_DESCRIPTION "\
zarn-ar, zarn-nm and zarn-ranlib stand in front of the ar, nm and ranlib of
a cross toolchain for ${ZARN_TARGET_TRIPLE} (compiler version ${ZARN_COMPILER_VERSION}).${zarn_installed_as}
They find the compiler's linker plugin (${ZARN_PLUGIN_FILE_NAME}) and the real
tool in the installation they belong to, and run the tool with --plugin, so
that archives of link-time-optimised objects get a symbol index.
${ZARN_INSTALL_DATADIR} holds a CMake initial-cache file
and a Meson native file that point a build at them.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_PACKAGE_FILE_NAME "${ZARN_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
# Debian ships programs stripped; the archive likewise.
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_tree.cmake)
# What cmake/package_tree.cmake needs (CPack passes on CPACK_ variables only).
set(CPACK_ZARN_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_ZARN_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_ZARN_MANDIR ${ZARN_INSTALL_MANDIR})
set(CPACK_ZARN_DATADIR ${ZARN_INSTALL_DATADIR})
set(CPACK_ZARN_NAME_PREFIX "${ZARN_NAME_PREFIX}")
set(CPACK_ZARN_RELEASE_DATE ${ZARN_RELEASE_DATE})
set(CPACK_ZARN_FILE_PERMISSIONS ${ZARN_FILE_PERMISSIONS})
# The directories cpack's own install makes, under its umask otherwise.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${ZARN_DIRECTORY_PERMISSIONS})

# The .deb: installed in /usr, where the programs' built-in directories
# should be (configure with -DCMAKE_INSTALL_PREFIX=/usr, as the package
# preset does).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# Every target's package is built from the one source, zarn, whose
# changelog each carries.
if(NOT ZARN_PACKAGE_NAME STREQUAL "zarn")
  set(CPACK_DEBIAN_PACKAGE_SOURCE zarn)
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZARN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The tools the wrappers stand in front of, for the target of the build.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "binutils")
if(NOT ZARN_PROGRAMS_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_generator.cmake)
include(CPack)
