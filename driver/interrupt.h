// SPDX-License-Identifier: BSD-2-Clause
// Signals that reach the wrapper while it has work to finish: a temporary
// file to remove, a tool to wait for. The handlers only note the signal and
// pass it on to the tool; the normal flow waits for the tool, removes the file
// and then ends by the same signal, so that the caller (a shell, make, ninja)
// sees what a direct call of the tool would have shown it.
#pragma once

#include <csignal>
#include <sys/types.h>

namespace zarn {

// Interruptions from a terminal, a build tool or a time limit, and the two
// signals a write can raise.
inline constexpr int interrupt_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

// At start-up: SIGCHLD back to its default action, since a parent that
// ignores it would make the tool's status impossible to collect. Every other
// disposition stays as inherited.
void reset_child_signal();

// From here on each signal of interrupt_signals that is not ignored is caught
// and noted instead of ending the program; an ignored one stays ignored, for
// the tool too. Also keeps the signal mask the program started with.
void catch_interrupts();

// The first signal caught so far, or 0.
int interrupt_received();

// Around the tool's start: hold_interrupts blocks the caught signals, so that
// none arrives between the start and the moment the tool's id is known;
// forward_interrupts_to(pid) passes every caught signal on to the tool from
// then on (0: to nobody); release_interrupts unblocks them, and one that came
// meanwhile is passed on at once. Before catch_interrupts, hold and release
// do nothing.
void hold_interrupts();
void forward_interrupts_to(pid_t tool);
void release_interrupts();

// Waits until the tool has ended, without collecting its status, and then
// stops passing signals on to it. Until its status is collected its id
// cannot be given to another process, so no signal can reach a stranger.
void forward_until_ended(pid_t tool);

// What the tool must start with: the mask this program started with, and the
// caught signals set back to their default action. Null before
// catch_interrupts (the tool then inherits the state as it is).
const sigset_t* child_signal_mask();
const sigset_t* child_default_signals();

// Ends the process by sig as its default action would, leaving no core file
// of its own (the tool's core is the one that matters).
[[noreturn]] void end_by_signal(int sig);

// When a signal was caught: removes file_to_remove (unless null) and ends by
// that signal. Returns otherwise.
void end_if_interrupted(const char* file_to_remove);

// Gives the caught signals their default action back; ends by the first one
// caught, if any, or by one that arrives meanwhile.
void stop_catching_interrupts();

} // namespace zarn
