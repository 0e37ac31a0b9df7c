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

// Where the run stands, as the handler sees it.
enum run_phase : int {
    no_tool,      // a signal is noted, to end the program by
    every_origin, // the tool's start: pass on whatever comes
    by_origin,    // the tool runs: pass on what did not reach it already
    tool_ended,   // until its status is collected: nothing to pass on to
};

// The handler's whole state. Written by the handler, read by the normal flow,
// which changes the phase and the id; the passed-on set is read only once the
// phase is no_tool again, when the handler no longer writes it.
volatile std::sig_atomic_t received_signal = 0;
volatile std::sig_atomic_t tool_id = 0;
volatile std::sig_atomic_t phase = no_tool;
volatile std::sig_atomic_t first_passed_on_signal = 0;
sigset_t passed_on_signals;
// Fixed for the process's life: a session leader stays one.
volatile std::sig_atomic_t leads_session = 0;
// Set by SIGCONT; cleared at the tool's start and by the wait for the tool,
// before each wait and after each stop report, once acted on or found to say
// nothing about the tool.
volatile std::sig_atomic_t continued = 0;

// A signal that a terminal sent to its whole foreground process group, ours
// and the tool's, which got it too: the interrupt and quit characters, and a
// hang-up, which goes to the session leader alone when that is us. The
// kernel's own signals carry SI_KERNEL (Linux, FreeBSD), a kill SI_USER;
// SI_KERNEL alone does not tell the terminal's from an alarm or a CPU limit of
// ours. Where the system has no such code, every signal is passed on.
bool sent_to_group_by_terminal(int sig, const siginfo_t* info) {
#ifdef SI_KERNEL
    if (info == nullptr || info->si_code != SI_KERNEL)
        return false;
    return sig == SIGINT || sig == SIGQUIT || (sig == SIGHUP && leads_session == 0);
#else
    (void)sig;
    (void)info;
    return false;
#endif
}

void note_passed_on(int sig) {
    if (first_passed_on_signal == 0)
        first_passed_on_signal = sig;
    sigaddset(&passed_on_signals, sig);
}

void note_continue(int) {
    continued = 1;
}

void note_interrupt(int sig, siginfo_t* info, void*) {
    const int saved_errno = errno;
    switch (phase) {
    case no_tool:
        if (received_signal == 0)
            received_signal = sig;
        break;
    case every_origin:
    case by_origin:
        // 0 would signal our whole process group; the phase rules it out.
        if (phase == every_origin || !sent_to_group_by_terminal(sig, info))
            kill(static_cast<pid_t>(tool_id), sig);
        note_passed_on(sig);
        break;
    default: // tool_ended
        note_passed_on(sig);
        break;
    }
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

bool set_default(int sig, struct sigaction* old = nullptr) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    return sigaction(sig, &action, old) == 0;
}

// Catches SIGCONT unless it is ignored; false when it is not caught.
bool catch_continue() {
    struct sigaction action = {};
    if (sigaction(SIGCONT, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
        return false;
    action = {};
    action.sa_handler = note_continue;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGCONT, &action, nullptr) == 0;
}

bool set_handler(int sig, const sigset_t& mask) {
    struct sigaction action = {};
    action.sa_sigaction = note_interrupt;
    action.sa_mask = mask;
    // SA_SIGINFO for the origin. No SA_RESTART: a blocking call returns at
    // once, and the only wait that matters retries.
    action.sa_flags = SA_SIGINFO;
    return sigaction(sig, &action, nullptr) == 0;
}

// Stops this program by sig, a stop signal, as it would stop it by default,
// and returns true once it is continued; returns false at once when it has
// been continued already (SIGCONT noted). The signal is held from before that
// look until it is raised: a continue that comes meanwhile discards it, as it
// discards a stop of the whole group's, and this program runs on. SIGSTOP
// cannot be held.
bool stop_unless_continued(int sig) {
    struct sigaction old;
    // SIGSTOP has no action to set.
    const bool set = set_default(sig, &old);
    sigset_t only;
    sigset_t mask;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_BLOCK, &only, &mask);
    const bool stops = continued == 0;
    if (stops)
        kill(getpid(), sig);
    // Stopped here, until continued.
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (set)
        sigaction(sig, &old, nullptr);
    return stops;
}

// Takes the tool's report of the kind asked for (WSTOPPED or WCONTINUED), if
// it has one now; a report taken is not given again, the exit's is kept.
bool take_report(pid_t tool, int kind, siginfo_t* info) {
    *info = siginfo_t{};
    return waitid(P_PID, static_cast<id_t>(tool), info, kind | WNOHANG) == 0 &&
           info->si_pid == tool;
}

// Whether the tool stands stopped with its report not taken.
bool stop_pending(pid_t tool) {
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(tool), &info, WSTOPPED | WNOHANG | WNOWAIT) == 0 &&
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
    sigemptyset(&passed_on_signals);
    leads_session = getsid(0) == getpid();
    const sigset_t mask = handler_mask();
    each_interrupt_signal([this, &mask](int sig) {
        // Asked first, then set: setting and putting an ignored one back
        // would leave a moment in which it counts.
        struct sigaction current;
        if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            return;
        if (set_handler(sig, mask))
            sigaddset(&caught_, sig);
    });
    if (catch_continue())
        sigaddset(&caught_, SIGCONT);
}

interrupt_guard::~interrupt_guard() {
    hold();
    each_interrupt_signal([this](int sig) {
        if (sigismember(&caught_, sig) == 1)
            set_default(sig);
    });
    if (sigismember(&caught_, SIGCONT) == 1)
        set_default(SIGCONT);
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
    phase = tool > 0 ? every_origin : no_tool;
}

void interrupt_guard::forget_continue() {
    continued = 0;
}

void interrupt_guard::forward_by_origin() {
    if (phase == every_origin)
        phase = by_origin;
}

void interrupt_guard::stop_forwarding() {
    phase = tool_ended;
    tool_id = 0;
}

void interrupt_guard::forget_tool() {
    phase = no_tool;
}

bool interrupt_guard::passed_on(int sig) const {
    return sig > 0 && sigismember(&passed_on_signals, sig) == 1;
}

int interrupt_guard::first_passed_on() const {
    return static_cast<int>(first_passed_on_signal);
}

void interrupt_guard::follow_until_ended(pid_t tool) const {
    siginfo_t info;
    for (;;) {
        // Judged before each wait, whether it interrupted the last one or came
        // before the first (a Ctrl-Z and `bg` while the tool was being
        // started): continued while the tool stands stopped, the whole group
        // was stopped and then we alone were continued; so is the tool. A
        // continue that finds it running (the group's `fg` or `bg`, a stray
        // one) has nothing to pass on, and must not pass for one that came
        // after a later stop of the tool's.
        if (continued != 0) {
            continued = 0;
            if (take_report(tool, WSTOPPED, &info))
                kill(tool, SIGCONT);
        }
        info = {};
        // Without reaping it. A failure (no such child) leaves the collection
        // to report it.
        if (waitid(P_PID, static_cast<id_t>(tool), &info, WEXITED | WSTOPPED | WNOWAIT) != 0) {
            if (errno != EINTR)
                return;
            continue;
        }
        if (info.si_code != CLD_STOPPED)
            return;
        // Gone when a continue came meanwhile: after Ctrl-Z, which stopped
        // us too, `fg` or `bg` has continued both.
        if (!take_report(tool, WSTOPPED, &info)) {
            continued = 0;
            continue;
        }
        // One of an earlier continue must not pass for the coming one's.
        siginfo_t old;
        take_report(tool, WCONTINUED, &old);
        // We stop, unless we have been continued since the tool stopped (the
        // whole group stopped, then we alone were continued). Once continued
        // with our group (`fg`, `bg`), the tool runs already, or has stopped
        // anew, which a fresh report shows; else we continue it.
        const bool tool_continued = stop_unless_continued(info.si_status) &&
                                    (take_report(tool, WCONTINUED, &old) || stop_pending(tool));
        continued = 0;
        if (!tool_continued)
            kill(tool, SIGCONT);
    }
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
