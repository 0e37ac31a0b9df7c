// SPDX-License-Identifier: BSD-2-Clause
// What every system's wait shares: taking a signal, and the portable wait,
// which the others fall back on.
#include "support/signal_wait.h"

#include "support/signal_wait_portable.h"

#include <cerrno>
#include <ctime>
#include <unistd.h>

namespace zarn {

int take_signal(signal_wait* wait, const sigset_t* which, siginfo_t* info) {
    if (wait->held != 0 && sigismember(which, wait->held) == 1) {
        const int sig = wait->held;
        *info = wait->held_info;
        wait->held = 0;
        return sig;
    }
    static const timespec now = {0, 0};
    for (;;) {
        const int sig = sigtimedwait(which, info, &now);
        if (sig > 0)
            return sig;
        if (errno != EINTR)
            return 0;
    }
}

void close_signal_wait(signal_wait* wait) {
    if (wait->fd >= 0)
        close(wait->fd);
    wait->fd = -1;
}

void wait_by_taking(signal_wait* wait) {
    if (wait->held != 0)
        return;
    siginfo_t info;
    const int sig = sigwaitinfo(&wait->set, &info);
    if (sig <= 0)
        return;
    if (sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU) {
        // Pending again, for the system to act on once unblocked. A continue
        // that came between the take and this is lost: the wait by taking
        // cannot leave the stop where it was.
        kill(getpid(), sig);
        return;
    }
    wait->held = sig;
    wait->held_info = info;
}

} // namespace zarn
