# SPDX-License-Identifier: BSD-2-Clause
# cmake -DSOURCE_DIR=... -P licence_lines.cmake
# Fails when a file of the source tree does not name its licence in an
# SPDX-License-Identifier line; the licence itself and the fuzzers' seed
# inputs (data, whose bytes are the point) are not such files. A tree in
# which it finds too few files fails too: a check that cannot look must not
# pass.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
set(checked 0)
set(unnamed "")
foreach(file IN LISTS files)
  if(file MATCHES "^(build|\\.git)/|^fuzz/corpus/|^LICENSE$|^\\.git$")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${file} lines LIMIT_COUNT 3 REGEX "SPDX-License-Identifier: BSD-2-Clause")
  math(EXPR checked "${checked} + 1")
  if(NOT lines)
    string(APPEND unnamed "\n  ${file}")
  endif()
endforeach()
if(checked LESS 100)
  message(FATAL_ERROR "only ${checked} files found under ${SOURCE_DIR}")
endif()
if(unnamed)
  message(FATAL_ERROR "no SPDX-License-Identifier line in:${unnamed}")
endif()
message(STATUS "${checked} files, each with its SPDX-License-Identifier line")
