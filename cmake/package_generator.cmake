# SPDX-License-Identifier: BSD-2-Clause
# Read by cpack once per generator: the archive holds the tree itself, with
# no prefix in front of it.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
endif()
