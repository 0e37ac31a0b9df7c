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
//
// While a tool runs, a caught signal is passed on to it, except one that a
// terminal sent to its whole foreground process group (Ctrl-C, Ctrl-\, a
// hang-up), which reached the tool as well, where the system tells a signal's
// origin. From the tool's end until its status is collected a signal counts
// as passed on: it cannot be told from one the tool outlived. SIGCONT, unless
// ignored, is caught too, only to note that this program was continued.
class interrupt_guard {
  public:
    // Keeps the signal mask the program runs with, then catches.
    interrupt_guard();
    // Gives the caught signals their default action back; ends by the first
    // one caught while no tool ran, if any, or by one that arrives meanwhile.
    ~interrupt_guard();
    interrupt_guard(const interrupt_guard&) = delete;
    interrupt_guard& operator=(const interrupt_guard&) = delete;

    // The first signal caught while no tool ran, or 0.
    int received() const;

    // Calls start, which starts the tool and returns its id (0 when it could
    // not start it), with the caught signals blocked, so that none falls
    // between the start and the moment the id is known; from then on every
    // caught signal goes on to the tool. One that came meanwhile goes on at
    // once, whatever its origin: it may have come before the tool existed.
    // When a signal was caught before, start is not called: returns false.
    template <class Start> bool start_forwarding(Start start) {
        hold();
        const bool go = received() == 0;
        if (go) {
            // One from before the tool existed says nothing about it.
            forget_continue();
            forward_to(start());
        }
        release();
        forward_by_origin();
        return go;
    }

    // Waits until the tool has ended; while it waits, a stop of the tool
    // stops this program by the same signal, and once this program is
    // continued, so is the tool. Then stops passing signals on and calls
    // collect, which reaps the tool, with the caught signals blocked: until
    // its status is collected its id cannot be given to another process, so
    // no signal can reach a stranger. Returns collect's result.
    template <class Collect> bool forward_until_collected(pid_t tool, Collect collect) {
        follow_until_ended(tool);
        hold();
        stop_forwarding();
        const bool collected = collect();
        // Those that came meanwhile are noted as passed on as they arrive.
        release();
        forget_tool();
        return collected;
    }

    // Whether sig reached the tool (passed on, or sent to the group by a
    // terminal) from its start until its status was collected.
    bool passed_on(int sig) const;
    // The first signal that did so, or 0.
    int first_passed_on() const;

    // When a signal was caught while no tool ran: removes file_to_remove
    // (unless null) and ends by that signal. Returns otherwise.
    void end_if_received(const char* file_to_remove) const;

    // What the tool must start with: the mask this program runs with, and the
    // caught signals set back to their default action.
    const sigset_t* child_signal_mask() const { return &start_mask_; }
    const sigset_t* child_default_signals() const { return &caught_; }

  private:
    void hold() const;
    void release() const;
    static void forget_continue();
    static void forward_to(pid_t tool);
    static void forward_by_origin();
    static void stop_forwarding();
    static void forget_tool();
    void follow_until_ended(pid_t tool) const;

    sigset_t caught_; // the interrupt signals and SIGCONT not ignored at start
    sigset_t start_mask_;
};

} // namespace zarn
