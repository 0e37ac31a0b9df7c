// SPDX-License-Identifier: BSD-2-Clause
// FreeBSD: the kern.proc.pathname sysctl names the running program's file.
#include "support/running_program.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/types.h> // before sys/sysctl.h, which uses its types

#include <sys/sysctl.h>

namespace zarn {

char* running_program_path() {
    char buffer[PATH_MAX];
    std::size_t size = sizeof buffer;
    int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1}; // -1: this process
    if (sysctl(name, 4, buffer, &size, nullptr, 0) != 0 || size == 0 || size > sizeof buffer ||
        buffer[size - 1] != '\0' || buffer[0] != '/')
        return nullptr;
    return strdup(buffer);
}

// The record is a name, which stat follows as it stands now.
bool running_program_file(struct stat* info) {
    char* path = running_program_path();
    if (path == nullptr)
        return false;
    const bool known = stat(path, info) == 0;
    std::free(path);
    return known;
}

} // namespace zarn
