# SPDX-License-Identifier: BSD-2-Clause
# Run by cpack on the installed tree of each package before it is packed
# (CPACK_PRE_BUILD_SCRIPTS); CPACK_GENERATOR names the package.
#
# .tar.gz: the tree may be unpacked anywhere, and the Meson native file,
# written at install time, would name cpack's staging directory; it names
# zarn-ar by its bare installed name instead, which Meson looks up in PATH.
#
# .deb: what Debian's policy asks of a package: the licence as
# usr/share/doc/PACKAGE/copyright in Debian's machine-readable form, a Debian
# changelog, and manual pages and documents compressed with gzip -9n (no
# name, no time: the same bytes every time), the pages' links pointing at the
# compressed pages.
set(tree "${CPACK_TEMPORARY_DIRECTORY}")

if(CPACK_GENERATOR STREQUAL "TGZ")
  set(ZARN_MESON_AR ${CPACK_ZARN_NAME_PREFIX}zarn-ar)
  set(ZARN_MESON_SELF "P/${CPACK_ZARN_DATADIR}/meson-native.ini")
  set(ZARN_MESON_NOTE "\
# Meson 1.0 names no file relative to a native file, and this tree came in an
# archive that may be unpacked anywhere: Meson finds
# ${ZARN_MESON_AR} in PATH. Put P/bin first in PATH, or write its full path
# below.")
  configure_file("${CPACK_ZARN_SOURCE_DIR}/integration/meson-native.ini.in"
    "${tree}/${CPACK_ZARN_DATADIR}/meson-native.ini" @ONLY
    FILE_PERMISSIONS ${CPACK_ZARN_FILE_PERMISSIONS})
  return()
endif()
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(root "${tree}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/${CPACK_ZARN_DOCDIR}")
find_program(gzip gzip REQUIRED)
# write_document(FILE TEXT): FILE holds TEXT, with the installed files' mode, not one
# that the umask gives.
function(write_document file text)
  file(WRITE "${file}" "${text}")
  file(CHMOD "${file}" PERMISSIONS ${CPACK_ZARN_FILE_PERMISSIONS})
endfunction()
function(compress file)
  execute_process(COMMAND ${gzip} -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${file} failed")
  endif()
endfunction()

# copyright: the licence's text after its copyright line, each line indented
# by one space and an empty one written " .".
file(STRINGS "${CPACK_ZARN_SOURCE_DIR}/LICENSE" licence)
set(copyright_line "")
set(body "")
set(in_body OFF)
foreach(line IN LISTS licence)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(copyright_line "${CMAKE_MATCH_1}")
    set(in_body ON)
  elseif(in_body)
    if(line STREQUAL "")
      string(APPEND body " .\n")
    else()
      string(APPEND body " ${line}\n")
    endif()
  endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" body "${body}")
write_document("${doc}/copyright" "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: zarn

Files: *
Copyright: ${copyright_line}
License: BSD-2-clause
${body}")
file(REMOVE "${doc}/LICENSE")

if(NOT CPACK_ZARN_RELEASE_DATE MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  message(FATAL_ERROR "NEWS: the release date '${CPACK_ZARN_RELEASE_DATE}' is not of the form YYYY-MM-DD")
endif()
execute_process(COMMAND date -u -R -d "${CPACK_ZARN_RELEASE_DATE} 00:00" OUTPUT_VARIABLE when
  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "NEWS: '${CPACK_ZARN_RELEASE_DATE}' is no date that date(1) reads")
endif()
write_document("${doc}/changelog.Debian" "\
zarn (${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) unstable; urgency=medium

  * Release ${CPACK_PACKAGE_VERSION}; what it brings is in NEWS.gz.

 -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${when}
")
compress("${doc}/changelog.Debian")
compress("${doc}/NEWS")
# A page that is a symbolic link (zarn-ar.1 -> zarn.1) becomes a link to
# the compressed page (zarn-ar.1.gz -> zarn.1.gz): gzip would follow it and
# put a second copy in its place.
file(GLOB pages "${root}/${CPACK_ZARN_MANDIR}/man1/*.1")
foreach(page IN LISTS pages)
  if(IS_SYMLINK "${page}")
    file(READ_SYMLINK "${page}" target)
    file(REMOVE "${page}")
    file(CREATE_LINK "${target}.gz" "${page}.gz" SYMBOLIC)
  else()
    compress("${page}")
  endif()
endforeach()
