// SPDX-License-Identifier: BSD-2-Clause
// Systems without a known record of the running program's file.
#include "support/running_program.h"

namespace zarn {

char* running_program_path() {
    return nullptr;
}

bool running_program_file(struct stat* /*info*/) {
    return false;
}

} // namespace zarn
