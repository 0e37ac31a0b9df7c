# SPDX-License-Identifier: BSD-2-Clause
# The newest entry in NEWS must be this version's; its date is the release
# date that the manual pages and the .deb's changelog give (ZARN_RELEASE_DATE).
file(STRINGS ${PROJECT_SOURCE_DIR}/NEWS zarn_news_entry REGEX "^zarn [^ ]+ \\(.*\\)$" LIMIT_COUNT 1)
if(NOT zarn_news_entry MATCHES "^zarn ([^ ]+) \\((.*)\\)$" OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "NEWS: the newest entry is '${zarn_news_entry}', not one for zarn ${PROJECT_VERSION} "
    "(a line 'zarn ${PROJECT_VERSION} (DATE)')")
endif()
set(ZARN_RELEASE_DATE "${CMAKE_MATCH_2}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/NEWS)
