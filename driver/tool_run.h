// SPDX-License-Identifier: BSD-2-Clause
// Running the wrapped tool once and turning its wait status into ours.
#pragma once

namespace zarn {

class interrupt_guard;

// Wait-status encoding, FreeBSD's: low 7 bits the terminating signal (0
// exited, 0x7f stopped), 0x80 core dumped, exit code from bit 8 up, 0x13
// continued. Linux's is the same but for continued (0xffff); the runner never
// asks for continued programs, so no such status reaches the driver.
inline constexpr int wait_signal_mask = 0x7f;
inline constexpr int wait_stopped = 0x7f;
inline constexpr int wait_core_flag = 0x80;
inline constexpr int wait_continued = 0x13;

// The signal that ended a program with this wait status, or 0 when it exited,
// is stopped or was continued.
int ending_signal(int wait_status);

// The program's exit status for a tool's wait status; reports a terminating
// signal on standard error, naming tool_path.
int exit_status_from_wait(int wait_status, const char* tool_path);

// How a run went: the runner's message and error number when the tool could
// not be started or its status not obtained, else null and the raw wait
// status; and the first signal that was passed on to the tool, or 0.
struct tool_run {
    const char* message;
    int wait_status;
    int error_number;
    int forwarded_signal;
};

// Starts the tool with args (its own path first), sharing our standard
// streams and environment, and waits for it in interrupts' one wait, which
// passes signals on to it; when an ending signal came before, the tool is not
// started at all.
tool_run run_tool(interrupt_guard& interrupts, const char* tool_path, char* const* args);

// Our exit status for a run, once the temporary file is gone; ends as the
// tool ended, as far as a status can show it. A signal that interrupts took
// while no tool ran ends us. A tool that exited gives its exit code. A tool
// that died of a signal ends us by the same signal, silently, when that very
// signal had reached it (interrupts.passed_on), or when it is SIGPIPE (a
// reader closed the pipe); otherwise it is reported as exit_status_from_wait
// does. A runner's message is reported as "Error running", unless a signal
// was passed on to the tool, which then ends us.
int finish_tool_run(interrupt_guard& interrupts, const tool_run& run, const char* tool_path);

} // namespace zarn
