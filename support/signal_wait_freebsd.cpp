// SPDX-License-Identifier: BSD-2-Clause
// FreeBSD: a kqueue with an EVFILT_SIGNAL filter for each signal of the set
// records each signal sent, blocked or not, and leaves it pending. It sees
// only those sent after it was made: the pending set is looked at first.
#include "support/signal_wait.h"

#include "support/signal_wait_portable.h"

#include <sys/types.h> // before sys/event.h, which uses its types

#include <sys/event.h>
#include <unistd.h>

namespace zarn {

namespace {

bool one_pending(const sigset_t* set) {
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return true; // looked at again by the caller
    for (int sig = 1; sig <= SIGRTMAX; ++sig)
        if (sigismember(set, sig) == 1 && sigismember(&pending, sig) == 1)
            return true;
    return false;
}

} // namespace

bool open_signal_wait(signal_wait* wait, const sigset_t* set) {
    wait->set = *set;
    wait->held = 0;
    // Not inherited by a forked child.
    wait->fd = kqueue();
    if (wait->fd < 0)
        return false;
    for (int sig = 1; sig <= SIGRTMAX; ++sig) {
        if (sigismember(set, sig) != 1)
            continue;
        struct kevent change;
        EV_SET(&change, sig, EVFILT_SIGNAL, EV_ADD, 0, 0, nullptr);
        if (kevent(wait->fd, &change, 1, nullptr, 0, nullptr) != 0) {
            close_signal_wait(wait);
            return false;
        }
    }
    return true;
}

void wait_for_signal(signal_wait* wait) {
    if (wait->fd < 0) {
        wait_by_taking(wait);
        return;
    }
    if (wait->held != 0 || one_pending(&wait->set))
        return;
    struct kevent event;
    kevent(wait->fd, nullptr, 0, &event, 1, nullptr);
}

} // namespace zarn
