// SPDX-License-Identifier: BSD-2-Clause
// One wait for a set of blocked signals that leaves them pending: the caller
// sees that one has come, then takes the ones it wants with their origin and
// leaves a stop signal for the system to act on, so that a continue that
// comes meanwhile undoes it as it undoes any stop. Each system has its source
// file of this module, chosen when the build is configured: Linux polls a
// signalfd, FreeBSD a kqueue, and the portable form takes the signal with
// sigwaitinfo and keeps it (a stop signal it raises again, see there).
#pragma once

#include <csignal>

namespace zarn {

struct signal_wait {
    sigset_t set;        // the signals waited for, blocked by the caller
    int fd;              // the system's descriptor, or -1
    int held;            // a signal taken by the wait and not yet handed out, or 0
    siginfo_t held_info; // its origin
};

// Makes a wait for set, whose signals the caller keeps blocked while it is
// open. False when the system refuses (descriptors or memory exhausted); the
// wait then uses the portable form.
bool open_signal_wait(signal_wait* wait, const sigset_t* set);
void close_signal_wait(signal_wait* wait);

// Returns once a signal of the set is pending, or at once when one is; it may
// also return when none is (the caller looks again). The signal stays pending.
void wait_for_signal(signal_wait* wait);

// Takes a pending signal of which (a part of the set) without waiting: its
// number, with its origin in *info, or 0 when none of which is pending.
int take_signal(signal_wait* wait, const sigset_t* which, siginfo_t* info);

} // namespace zarn
