// Build constants of one program. CMake gives each program its own values of
// the compile definitions used here; every source file is shared.
#pragma once

#ifndef ZARN_TOOL_NAME
#error "ZARN_TOOL_NAME and the other build constants come from the build"
#endif

namespace zarn::config {

// What tells the three programs apart.
inline constexpr const char tool_name[] = ZARN_TOOL_NAME;
inline constexpr const char program_name[] = ZARN_PROGRAM_NAME;
inline constexpr bool dash_first_argument = ZARN_DASH_FIRST_ARGUMENT != 0;

// Shared by all three.
inline constexpr const char target_triple[] = ZARN_TARGET_TRIPLE;
inline constexpr const char compiler_version[] = ZARN_COMPILER_VERSION;
inline constexpr const char plugin_file_name[] = ZARN_PLUGIN_FILE_NAME;
inline constexpr const char standard_bin_dir[] = ZARN_STANDARD_BIN_DIR;
inline constexpr const char standard_lib_dir[] = ZARN_STANDARD_LIB_DIR;
inline constexpr const char standard_libexec_dir[] = ZARN_STANDARD_LIBEXEC_DIR;
// From the versioned library directory up to the installation root.
inline constexpr const char relative_step[] = "../../../../";
inline constexpr const char tool_dir_name[] = "bin";
inline constexpr const char usage_message[] = "Usage: zarn-ar [-B prefix] ar arguments ...\n";

} // namespace zarn::config
