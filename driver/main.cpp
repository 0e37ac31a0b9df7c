// SPDX-License-Identifier: BSD-2-Clause
#include "driver/build_config.h"
#include "driver/wrapper.h"

#ifndef ZARN_TOOL_NAME
#error "ZARN_TOOL_NAME, ZARN_PROGRAM_NAME and ZARN_DASH_FIRST_ARGUMENT come from the build"
#endif

namespace zarn::config {

// The three settings that wrapper_main reads through config are fixed at build time, so programs
// differing only in these macros share one wrapper source.
const char tool_name[] = ZARN_TOOL_NAME;
const char program_name[] = ZARN_PROGRAM_NAME;
const bool dash_first_argument = ZARN_DASH_FIRST_ARGUMENT != 0;

} // namespace zarn::config

int main(int argc, char** argv) {
    return zarn::wrapper_main(argc, argv);
}
