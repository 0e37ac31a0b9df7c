// SPDX-License-Identifier: BSD-2-Clause
// Linux: the kernel's link /proc/self/exe names the running program's file.
#include "support/running_program.h"

#include <climits>
#include <cstring>
#include <unistd.h>

namespace zarn {

char* running_program_path() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    // A full buffer may hold a truncated path.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer || buffer[0] != '/')
        return nullptr;
    buffer[length] = '\0';
    return strdup(buffer);
}

} // namespace zarn
