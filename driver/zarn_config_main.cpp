// SPDX-License-Identifier: BSD-2-Clause
#include "driver/build_config.h"
#include "driver/zarn_config.h"

#ifndef ZARN_PROGRAM_NAME
#error "ZARN_PROGRAM_NAME comes from the build"
#endif

namespace zarn::config {

// Defines the program name from the build's macro; main passes its arguments on and returns the
// resulting status.
const char program_name[] = ZARN_PROGRAM_NAME;

} // namespace zarn::config

int main(int argc, char** argv) {
    return zarn::zarn_config_main(argc, argv);
}
