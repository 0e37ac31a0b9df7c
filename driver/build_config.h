// SPDX-License-Identifier: BSD-2-Clause
// Build constants, fed by CMake's compile definitions. The three programs
// share the driver library; what tells them apart is defined in main.cpp, the
// one file built once per program.
#pragma once

#ifndef ZARN_TARGET_TRIPLE
#error "ZARN_TARGET_TRIPLE and the other build constants come from the build"
#endif

namespace zarn::config {

// What tells the three programs apart (defined in main.cpp).
extern const char tool_name[];
extern const char program_name[];
extern const bool dash_first_argument;

// Shared by all three, and by zarn-config.
inline constexpr const char target_triple[] = ZARN_TARGET_TRIPLE;
inline constexpr const char compiler_version[] = ZARN_COMPILER_VERSION;
inline constexpr const char plugin_file_name[] = ZARN_PLUGIN_FILE_NAME;
inline constexpr const char standard_bin_dir[] = ZARN_STANDARD_BIN_DIR;
inline constexpr const char standard_lib_dir[] = ZARN_STANDARD_LIB_DIR;
inline constexpr const char standard_libexec_dir[] = ZARN_STANDARD_LIBEXEC_DIR;
inline constexpr const char version[] = ZARN_VERSION;
// From the versioned library directory up to the installation root
// ("../../../../" when the library directory is lib).
inline constexpr const char relative_step[] = ZARN_RELATIVE_STEP;
inline constexpr const char tool_dir_name[] = "bin";
inline constexpr const char usage_message[] = "Usage: zarn-ar [-B prefix] ar arguments ...\n";

} // namespace zarn::config
