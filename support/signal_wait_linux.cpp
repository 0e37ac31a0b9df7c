// SPDX-License-Identifier: BSD-2-Clause
// Linux: a signalfd for the set, polled and never read, is readable while a
// signal of the set is pending.
#include "support/signal_wait.h"

#include "support/signal_wait_portable.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace zarn {

bool open_signal_wait(signal_wait* wait, const sigset_t* set) {
    wait->set = *set;
    wait->held = 0;
    // Kept from the tool: a forked child that has not yet run it holds it.
    wait->fd = signalfd(-1, set, SFD_CLOEXEC | SFD_NONBLOCK);
    return wait->fd >= 0;
}

void wait_for_signal(signal_wait* wait) {
    if (wait->fd < 0) {
        wait_by_taking(wait);
        return;
    }
    if (wait->held != 0)
        return;
    pollfd ready = {wait->fd, POLLIN, 0};
    // Interrupted, it returns as well: the caller looks again.
    poll(&ready, 1, -1);
}

} // namespace zarn
