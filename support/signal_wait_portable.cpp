// SPDX-License-Identifier: BSD-2-Clause
// Where the system has no way to wait for a signal and leave it pending: the
// signal is taken and held, a stop signal raised again.
#include "support/signal_wait.h"

#include "support/signal_wait_portable.h"

namespace zarn {

bool open_signal_wait(signal_wait* wait, const sigset_t* set) {
    wait->set = *set;
    wait->fd = -1;
    wait->held = 0;
    return true;
}

void wait_for_signal(signal_wait* wait) {
    wait_by_taking(wait);
}

} // namespace zarn
