// SPDX-License-Identifier: BSD-2-Clause
#include "driver/interrupt.h"

#include <cerrno>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarn {

namespace {

static_assert(sizeof(std::sig_atomic_t) >= sizeof(pid_t), "a process id must fit a sig_atomic_t");

// The handler's whole state. Written by the handler, read by the normal flow.
volatile std::sig_atomic_t received_signal = 0;
// Written by the normal flow while the caught signals are blocked.
volatile std::sig_atomic_t tool_id = 0;

void note_interrupt(int sig) {
    const int saved_errno = errno;
    if (received_signal == 0)
        received_signal = sig;
    // 0 would signal our whole process group.
    if (tool_id > 0)
        kill(static_cast<pid_t>(tool_id), sig);
    errno = saved_errno;
}

void set_action(int sig, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    if (handler != SIG_DFL && handler != SIG_IGN) {
        // One handler at a time. No SA_RESTART: a blocking call returns at
        // once, and the only wait that matters retries.
        for (int other : interrupt_signals)
            sigaddset(&action.sa_mask, other);
    }
    sigaction(sig, &action, nullptr);
}

} // namespace

void reset_child_signal() {
    set_action(SIGCHLD, SIG_DFL);
}

void end_by_signal(int sig) {
    struct rlimit core;
    if (getrlimit(RLIMIT_CORE, &core) == 0) {
        core.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &core);
    }
    set_action(sig, SIG_DFL);
    raise(sig);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    // Only a process that no signal can end without a handler (the first
    // process of a PID namespace) gets here; end as a shell reports it.
    std::_Exit(128 + sig);
}

interrupt_guard::interrupt_guard() {
    sigprocmask(SIG_BLOCK, nullptr, &start_mask_);
    sigemptyset(&caught_);
    for (int sig : interrupt_signals) {
        // Asked first, then set: setting and putting an ignored one back
        // would leave a moment in which it counts.
        struct sigaction current;
        if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        set_action(sig, note_interrupt);
        sigaddset(&caught_, sig);
    }
}

interrupt_guard::~interrupt_guard() {
    hold();
    for (int sig : interrupt_signals)
        if (sigismember(&caught_, sig))
            set_action(sig, SIG_DFL);
    end_if_received(nullptr);
    // One that came after the check is pending: now its default action ends us.
    release();
}

int interrupt_guard::received() const {
    return static_cast<int>(received_signal);
}

void interrupt_guard::hold() const {
    sigprocmask(SIG_BLOCK, &caught_, nullptr);
}

void interrupt_guard::release() const {
    sigprocmask(SIG_SETMASK, &start_mask_, nullptr);
}

void interrupt_guard::forward_to(pid_t tool) {
    tool_id = tool;
}

void interrupt_guard::forward_until_ended(pid_t tool) {
    siginfo_t info;
    // A failure (no such child) leaves the collection to report it.
    while (waitid(P_PID, static_cast<id_t>(tool), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR)
        ;
    hold();
    forward_to(0);
    release();
}

void interrupt_guard::end_if_received(const char* file_to_remove) const {
    const int sig = received();
    if (sig == 0)
        return;
    if (file_to_remove != nullptr)
        unlink(file_to_remove);
    end_by_signal(sig);
}

} // namespace zarn
