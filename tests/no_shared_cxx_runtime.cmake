# SPDX-License-Identifier: BSD-2-Clause
# cmake -DREADELF=... -DPROGRAM=... -P no_shared_cxx_runtime.cmake
# Fails when PROGRAM needs a shared C++ runtime or unwinder (GNU's libstdc++
# and libgcc_s, LLVM's libc++ and libc++abi, FreeBSD's libcxxrt), and when
# its dynamic section cannot be read: a check that cannot look must not pass.
if(NOT READELF)
  message(FATAL_ERROR "no readelf: the build found none (CMAKE_READELF), so ${PROGRAM} cannot be checked")
endif()
# The file header shows that the file was read; GNU readelf says when there
# is no dynamic section, LLVM's prints nothing then.
execute_process(COMMAND ${READELF} --file-header --dynamic --wide ${PROGRAM}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT err STREQUAL "" OR NOT out MATCHES "ELF Header:")
  message(FATAL_ERROR "${READELF} cannot read ${PROGRAM} (status ${status}): ${err}${out}")
endif()
if(NOT out MATCHES "Dynamic section at offset")
  message(STATUS "${PROGRAM}: no dynamic section, needs no shared library")
  return()
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" entries "${out}")
set(needed "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[([^]]*)\\]$" "\\1" name "${entry}")
  list(APPEND needed ${name})
endforeach()
message(STATUS "${PROGRAM} needs: ${needed}")
foreach(name IN LISTS needed)
  if(name MATCHES "^(libstdc\\+\\+|libc\\+\\+|libc\\+\\+abi|libcxxrt|libgcc_s)\\.so")
    message(FATAL_ERROR "${PROGRAM} needs the shared ${name}")
  endif()
endforeach()
