// SPDX-License-Identifier: BSD-2-Clause
#include "driver/interrupt.h"

#include <cerrno>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarn {

namespace {

// A signal that a terminal sent to its whole foreground process group, ours
// and the tool's, which got it too: the interrupt and quit characters, and a
// hang-up, which goes to the session leader alone when that is us. The
// kernel's own signals carry SI_KERNEL (Linux, FreeBSD), a kill SI_USER;
// SI_KERNEL alone does not tell the terminal's from an alarm or a CPU limit of
// ours. Where the system has no such code, every signal is passed on.
bool sent_to_group_by_terminal(int sig, const siginfo_t& info, bool leads_session) {
#ifdef SI_KERNEL
    if (info.si_code != SI_KERNEL)
        return false;
    return sig == SIGINT || sig == SIGQUIT || (sig == SIGHUP && !leads_session);
#else
    (void)sig;
    (void)info;
    (void)leads_session;
    return false;
#endif
}

// Calls visit with every signal of interrupt_signals and every real-time one.
template <class Visit> void each_interrupt_signal(Visit visit) {
    for (int sig : interrupt_signals)
        visit(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        visit(sig);
}

// Neither ignored nor blocked by the caller: the caller's to act on.
bool taken_from_caller(int sig, const sigset_t& caller_mask) {
    struct sigaction current;
    return sigismember(&caller_mask, sig) == 0 && sigaction(sig, nullptr, &current) == 0 &&
           current.sa_handler != SIG_IGN;
}

sigset_t only(int sig) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    return set;
}

void set_default(int sig) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

// Whether the tool has ended, its status left to be collected. A failure (no
// such child) leaves the collection to report it.
bool ended(pid_t tool) {
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(tool), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid == tool;
}

} // namespace

void reset_child_signal() {
    set_default(SIGCHLD);
}

void end_by_signal(int sig) {
    struct rlimit core;
    if (getrlimit(RLIMIT_CORE, &core) == 0) {
        core.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &core);
    }
    set_default(sig);
    raise(sig);
    const sigset_t one = only(sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    // Only a process that no signal can end without a handler (the first
    // process of a PID namespace) gets here; end as a shell reports it.
    std::_Exit(128 + sig);
}

interrupt_guard::interrupt_guard() {
    sigprocmask(SIG_BLOCK, nullptr, &start_mask_);
    sigemptyset(&endings_);
    sigemptyset(&stops_);
    sigemptyset(&passed_on_);
    child_ = only(SIGCHLD);
    continue_ = only(SIGCONT);
    leads_session_ = getsid(0) == getpid();
    each_interrupt_signal([this](int sig) {
        if (taken_from_caller(sig, start_mask_))
            sigaddset(&endings_, sig);
    });
    for (int sig : stop_signals)
        if (taken_from_caller(sig, start_mask_))
            sigaddset(&stops_, sig);
    // SIGCHLD and SIGCONT whatever the caller made of them: the tool's end
    // and this program's continue must be seen.
    sigset_t blocked = endings_;
    sigaddset(&blocked, SIGCHLD);
    sigaddset(&blocked, SIGCONT);
    sigset_t waited = blocked;
    for (int sig : stop_signals)
        if (sigismember(&stops_, sig) == 1)
            sigaddset(&waited, sig);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    open_signal_wait(&wait_, &waited);
}

interrupt_guard::~interrupt_guard() {
    end_if_received(nullptr);
    close_signal_wait(&wait_);
    // One that came after the look is pending: now its default action ends us.
    sigprocmask(SIG_SETMASK, &start_mask_, nullptr);
}

int interrupt_guard::received() {
    siginfo_t info;
    while (const int sig = take_signal(&wait_, &endings_, &info))
        if (received_ == 0)
            received_ = sig;
    return received_;
}

void interrupt_guard::forget_continue() {
    // One from before the tool existed says nothing about it.
    siginfo_t info;
    take_signal(&wait_, &continue_, &info);
}

void interrupt_guard::hold_stops() const {
    sigprocmask(SIG_BLOCK, &stops_, nullptr);
}

void interrupt_guard::release_stops() const {
    sigprocmask(SIG_UNBLOCK, &stops_, nullptr);
}

void interrupt_guard::note_passed_on(int sig) {
    if (first_passed_on_ == 0)
        first_passed_on_ = sig;
    sigaddset(&passed_on_, sig);
}

void interrupt_guard::pass_on_pending(bool any_origin) {
    siginfo_t info;
    while (const int sig = take_signal(&wait_, &endings_, &info)) {
        // tool_ is set: 0 would signal our whole process group.
        if (any_origin || !sent_to_group_by_terminal(sig, info, leads_session_))
            kill(tool_, sig);
        note_passed_on(sig);
    }
}

void interrupt_guard::note_pending_as_passed_on() {
    siginfo_t info;
    while (const int sig = take_signal(&wait_, &endings_, &info))
        note_passed_on(sig);
}

// Each stop pending for this program goes on to the tool, then is let
// through: left pending until then, so that a continue that comes meanwhile
// discards it, as it discards any stop, and this program runs on. False, with
// nothing done, when none is pending.
bool interrupt_guard::pass_on_stop_and_stop() const {
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    bool stopping = false;
    for (int sig : stop_signals) {
        if (sigismember(&stops_, sig) == 1 && sigismember(&pending, sig) == 1) {
            kill(tool_, sig);
            stopping = true;
        }
    }
    if (!stopping)
        return false;
    // Stopped here by its default action, until continued.
    release_stops();
    hold_stops();
    return true;
}

void interrupt_guard::follow_until_ended() {
    // Those pending at the start may have come before the tool existed.
    bool any_origin = true;
    bool was_stopped = false;
    siginfo_t info;
    for (;;) {
        // Taken before the look, so that the next one wakes the wait.
        take_signal(&wait_, &child_, &info);
        if (ended(tool_))
            return;
        pass_on_pending(any_origin);
        any_origin = false;
        // After the endings: a tool stopped with us dies of one at once, as
        // the direct call would.
        if (take_signal(&wait_, &continue_, &info) != 0 || was_stopped)
            kill(tool_, SIGCONT);
        was_stopped = false;
        if (pass_on_stop_and_stop()) {
            // Continued, or the stop undone before it was let through: either
            // way by a continue, which the tool must have too.
            was_stopped = true;
            continue;
        }
        wait_for_signal(&wait_);
    }
}

bool interrupt_guard::passed_on(int sig) const {
    return sig > 0 && sigismember(&passed_on_, sig) == 1;
}

int interrupt_guard::first_passed_on() const {
    return first_passed_on_;
}

void interrupt_guard::end_if_received(const char* file_to_remove) {
    const int sig = received();
    if (sig == 0)
        return;
    if (file_to_remove != nullptr)
        unlink(file_to_remove);
    end_by_signal(sig);
}

} // namespace zarn
