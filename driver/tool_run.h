// SPDX-License-Identifier: BSD-2-Clause
// Running the wrapped tool once and turning its wait status into ours.
#pragma once

namespace zarn {

class interrupt_guard;

// Wait-status encoding: low 7 bits the terminating signal (0 exited, 0x7f
// stopped), 0x80 core dumped, exit code from bit 8 up, 0x13 continued.
inline constexpr int wait_signal_mask = 0x7f;
inline constexpr int wait_stopped = 0x7f;
inline constexpr int wait_core_flag = 0x80;
inline constexpr int wait_continued = 0x13;

// The program's exit status for a tool's wait status; reports a terminating
// signal on standard error, naming tool_path.
int exit_status_from_wait(int wait_status, const char* tool_path);

// How a run went: the runner's message when the tool could not be started or
// its status not obtained, else null and the raw wait status.
struct tool_run {
    const char* message;
    int wait_status;
};

// Starts the tool with args (its own path first), sharing our standard
// streams and environment, and waits for it. Signals that interrupts catches
// go on to it while it runs; when one came before, the tool is not started at
// all.
tool_run run_tool(interrupt_guard& interrupts, const char* tool_path, char* const* args);

// Our exit status for a run, once the temporary file is gone. Ends by the
// signal interrupts caught, if any, and silently by SIGPIPE when the tool died
// of it (a reader closed the pipe); otherwise reports as exit_status_from_wait
// does, or "Error running" for a runner's message.
int finish_tool_run(const interrupt_guard& interrupts, const tool_run& run, const char* tool_path);

} // namespace zarn
