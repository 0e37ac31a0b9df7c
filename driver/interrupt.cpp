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

// The handler's whole state. Written by the handler, read by the normal flow,
// which clears it, with the caught signals blocked, once the tool has ended.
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

// Calls visit with every signal of interrupt_signals and every real-time one.
template <class Visit> void each_interrupt_signal(Visit visit) {
    for (int sig : interrupt_signals)
        visit(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        visit(sig);
}

// Blocked while the handler runs: one handler at a time.
sigset_t handler_mask() {
    sigset_t mask;
    sigemptyset(&mask);
    each_interrupt_signal([&mask](int sig) { sigaddset(&mask, sig); });
    return mask;
}

bool set_action(int sig, void (*handler)(int), const sigset_t* mask = nullptr) {
    struct sigaction action = {};
    action.sa_handler = handler;
    if (mask != nullptr)
        action.sa_mask = *mask;
    else
        sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking call returns at once, and the only wait that
    // matters retries.
    return sigaction(sig, &action, nullptr) == 0;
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
    const sigset_t mask = handler_mask();
    each_interrupt_signal([this, &mask](int sig) {
        // Asked first, then set: setting and putting an ignored one back
        // would leave a moment in which it counts.
        struct sigaction current;
        if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            return;
        if (set_action(sig, note_interrupt, &mask))
            sigaddset(&caught_, sig);
    });
}

interrupt_guard::~interrupt_guard() {
    hold();
    each_interrupt_signal([this](int sig) {
        if (sigismember(&caught_, sig) == 1)
            set_action(sig, SIG_DFL);
    });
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

int interrupt_guard::forward_until_ended(pid_t tool) {
    siginfo_t info;
    // A failure (no such child) leaves the collection to report it.
    while (waitid(P_PID, static_cast<id_t>(tool), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR)
        ;
    hold();
    forward_to(0);
    const int forwarded = received();
    received_signal = 0;
    release();
    return forwarded;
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
