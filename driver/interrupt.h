// SPDX-License-Identifier: BSD-2-Clause
// Signals that reach the wrapper while it has work to finish: a temporary
// file to remove, a tool to wait for. Held blocked, they are taken in one
// wait together with the tool's end; the wrapper passes them on to the tool,
// stops when it is stopped and continues the tool when it is continued, then
// removes the file and ends as the tool ended, or by the signal when no tool
// ran, so that the caller (a shell, make, ninja) sees what a direct call of
// the tool would have shown it. No handler is installed.
#pragma once

#include "support/signal_wait.h"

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

// The stop signals that a process can be sent and take (SIGSTOP it cannot).
inline constexpr int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// At start-up: SIGCHLD back to its default action, since a parent that
// ignores it would make the tool's status impossible to collect. Every other
// disposition stays as inherited.
void reset_child_signal();

// Ends the process by sig as its default action would, leaving no core file
// of its own (the tool's core is the one that matters).
[[noreturn]] void end_by_signal(int sig);

// For its lifetime, each signal of interrupt_signals and each real-time
// signal that was neither ignored nor blocked when it began is blocked and
// taken in the guard's own time instead of ending the program; so are SIGCHLD
// and SIGCONT. An ignored or blocked one stays so, for the tool too.
//
// While a tool runs, a signal taken is passed on to it, except one that a
// terminal sent to its whole foreground process group (Ctrl-C, Ctrl-\, a
// hang-up), which reached the tool as well, where the system tells a signal's
// origin. From the tool's end until its status is collected a signal counts
// as passed on: it cannot be told from one the tool outlived. While it runs,
// the stop signals (SIGTSTP, SIGTTIN, SIGTTOU) are held too: one that stops
// this program is passed on to the tool first; once this program is
// continued, so is the tool. A stop or a continue of the tool alone is the
// tool's own. Outside the run a stop signal acts as it always does.
class interrupt_guard {
  public:
    // Keeps the signal mask the program runs with, then blocks.
    interrupt_guard();
    // Ends by the first ending signal taken while no tool ran, if any, or by
    // one pending now; else gives the program its mask back.
    ~interrupt_guard();
    interrupt_guard(const interrupt_guard&) = delete;
    interrupt_guard& operator=(const interrupt_guard&) = delete;

    // The first ending signal taken while no tool ran (those pending now
    // included), or 0.
    int received();

    // Calls start, which starts the tool and returns its id (0 when it could
    // not start it), with the stop signals held, so that a stop during the
    // start is passed on to the tool once its id is known; an ending signal
    // that is pending then goes on at once, whatever its origin: it may have
    // come before the tool existed. When an ending signal came before, start
    // is not called: returns false.
    template <class Start> bool start_forwarding(Start start) {
        if (received() != 0)
            return false;
        forget_continue();
        hold_stops();
        tool_ = start();
        if (tool_ <= 0) {
            tool_ = 0;
            release_stops();
        }
        return true;
    }

    // The one wait: until the tool has ended, takes the signals as they come
    // (see the class). Then calls collect, which reaps the tool: until its
    // status is collected its id cannot be given to another process, so no
    // signal can reach a stranger. Returns collect's result.
    template <class Collect> bool forward_until_collected(Collect collect) {
        follow_until_ended();
        const bool collected = collect();
        // Those that came from its end until now, collected or not.
        note_pending_as_passed_on();
        tool_ = 0;
        release_stops();
        return collected;
    }

    // Whether sig reached the tool (passed on, or sent to the group by a
    // terminal) from its start until its status was collected.
    bool passed_on(int sig) const;
    // The first signal that did so, or 0.
    int first_passed_on() const;

    // When an ending signal was taken while no tool ran, or is pending:
    // removes file_to_remove (unless null) and ends by that signal. Returns
    // otherwise.
    void end_if_received(const char* file_to_remove);

    // The mask the tool must start with: the one this program runs with.
    const sigset_t* child_signal_mask() const { return &start_mask_; }

  private:
    void hold_stops() const;
    void release_stops() const;
    void forget_continue();
    void follow_until_ended();
    void pass_on_pending(bool any_origin);
    void note_pending_as_passed_on();
    void note_passed_on(int sig);
    bool pass_on_stop_and_stop() const;

    sigset_t endings_;  // the ending signals taken
    sigset_t stops_;    // the stop signals held while the tool runs
    sigset_t child_;    // SIGCHLD
    sigset_t continue_; // SIGCONT
    sigset_t start_mask_;
    signal_wait wait_;
    pid_t tool_ = 0;
    int received_ = 0;
    sigset_t passed_on_;
    int first_passed_on_ = 0;
    bool leads_session_;
};

} // namespace zarn
