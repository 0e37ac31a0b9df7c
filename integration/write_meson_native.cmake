# SPDX-License-Identifier: BSD-2-Clause
# Install-time part of the Meson native file: fills in the installed path of
# zarn-ar and installs the file. Given zarn_bin_dir and zarn_data_dir
# (relative to the install prefix, or absolute), zarn_ar_name (zarn-ar's
# installed name), zarn_template and zarn_file_permissions (the file's mode,
# not the template's).
foreach(dir zarn_bin_dir zarn_data_dir)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
# In a multi-line Meson string, which takes quotes and backslashes as they
# are: Meson 1.0 reads no escapes in a machine file.
set(ZARN_MESON_AR "${zarn_bin_dir}/${zarn_ar_name}")
if(ZARN_MESON_AR MATCHES "'''")
  message(FATAL_ERROR "${ZARN_MESON_AR}: a Meson native file cannot name a path with three quotes in a row")
endif()
set(ZARN_MESON_NOTE "\
# Meson 1.0 names no file relative to a native file, so this one holds the
# path of the tree installed at ${CMAKE_INSTALL_PREFIX}; a moved tree needs it
# written anew (doc/build-systems.md, \"Meson\").")
set(ZARN_MESON_SELF "${zarn_data_dir}/meson-native.ini")
# Made in its place, not in the build tree, where several installs of one
# build at a time would make and read the same file.
set(installed "$ENV{DESTDIR}${ZARN_MESON_SELF}")
message(STATUS "Installing: ${installed}")
configure_file("${zarn_template}" "${installed}" @ONLY FILE_PERMISSIONS ${zarn_file_permissions})
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${ZARN_MESON_SELF}")
