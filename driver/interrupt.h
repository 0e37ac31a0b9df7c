// SPDX-License-Identifier: BSD-2-Clause
// Signals that reach the wrapper while it has work to finish: a temporary
// file to remove, a tool to wait for. The handler only notes the signal and
// passes it on to the tool; the normal flow waits for the tool, removes the
// file and then ends as the tool ended, or by the signal when no tool ran, so
// that the caller (a shell, make, ninja) sees what a direct call of the tool
// would have shown it.
#pragma once

#include <csignal>
#include <sys/types.h>

namespace zarn {

// The signals from outside whose default action ends the process: an
// interruption from a terminal, a build tool or a time limit, the two that a
// write can raise, the two left to programs, and those of the system's own
// that it has. Not the program's own faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP, SIGSYS, SIGABRT), which must end it where they happen, nor SIGKILL,
// which cannot be caught. The real-time signals that the C library leaves to
// programs, SIGRTMIN to SIGRTMAX (known at run time), come on top.
inline constexpr int interrupt_signals[] = {
    SIGINT,    SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGXFSZ,
    SIGALRM,   SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU,
// SIGIO too where it is the same; where it is not (the BSDs) its default
// action is to ignore it.
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// At start-up: SIGCHLD back to its default action, since a parent that
// ignores it would make the tool's status impossible to collect. Every other
// disposition stays as inherited.
void reset_child_signal();

// Ends the process by sig as its default action would, leaving no core file
// of its own (the tool's core is the one that matters).
[[noreturn]] void end_by_signal(int sig);

// For its lifetime, each signal of interrupt_signals and each real-time
// signal that was not ignored when it began is caught and noted instead of
// ending the program; an ignored one stays ignored, for the tool too. One at a
// time: the handler can reach only state of its own.
class interrupt_guard {
  public:
    // Keeps the signal mask the program runs with, then catches.
    interrupt_guard();
    // Gives the caught signals their default action back; ends by the first
    // one caught and not passed on, if any, or by one that arrives meanwhile.
    ~interrupt_guard();
    interrupt_guard(const interrupt_guard&) = delete;
    interrupt_guard& operator=(const interrupt_guard&) = delete;

    // The first signal caught and not passed on to a tool so far, or 0.
    int received() const;

    // Calls start, which starts the tool and returns its id (0 when it could
    // not start it), with the caught signals blocked, so that none falls
    // between the start and the moment the id is known; from then on every
    // caught signal goes on to the tool, one that came meanwhile at once.
    // When a signal was caught before, start is not called: returns false.
    template <class Start> bool start_forwarding(Start start) {
        hold();
        const bool go = received() == 0;
        if (go)
            forward_to(start());
        release();
        return go;
    }

    // Waits until the tool has ended, without collecting its status, and then
    // stops passing signals on to it. Until its status is collected its id
    // cannot be given to another process, so no signal can reach a stranger.
    // Returns the first signal passed on to the tool, or 0; from then on
    // received() tells only of signals caught after the tool's end.
    int forward_until_ended(pid_t tool);

    // When a signal was caught and not passed on: removes file_to_remove
    // (unless null) and ends by that signal. Returns otherwise.
    void end_if_received(const char* file_to_remove) const;

    // What the tool must start with: the mask this program runs with, and the
    // caught signals set back to their default action.
    const sigset_t* child_signal_mask() const { return &start_mask_; }
    const sigset_t* child_default_signals() const { return &caught_; }

  private:
    void hold() const;
    void release() const;
    static void forward_to(pid_t tool);

    sigset_t caught_; // the interrupt signals not ignored at start
    sigset_t start_mask_;
};

} // namespace zarn
