// SPDX-License-Identifier: BSD-2-Clause
// Linux: the kernel's link /proc/self/exe names the running program's file
// and, opened, is that file.
#include "support/running_program.h"

#include <climits>
#include <cstring>
#include <fcntl.h>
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

// Opened rather than given to stat: qemu-user answers the open of the link
// with the emulated program, but its stat with qemu's own file. O_PATH needs
// no read right on the file, which an execute-only program does not give.
bool running_program_file(struct stat* info) {
#ifdef O_PATH
    const int fd = open("/proc/self/exe", O_PATH | O_CLOEXEC);
#else
    const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
#endif
    if (fd < 0)
        return false;
    const bool known = fstat(fd, info) == 0;
    close(fd);
    return known;
}

} // namespace zarn
