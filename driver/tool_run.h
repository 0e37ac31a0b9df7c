// Running the wrapped tool once and turning its wait status into ours.
#pragma once

namespace zarn {

// Wait-status encoding: low 7 bits the terminating signal (0 exited, 0x7f
// stopped), 0x80 core dumped, exit code from bit 8 up, 0x13 continued.
inline constexpr int wait_signal_mask = 0x7f;
inline constexpr int wait_stopped = 0x7f;
inline constexpr int wait_core_flag = 0x80;
inline constexpr int wait_continued = 0x13;

// The program's exit status for a tool's wait status; reports a terminating
// signal on standard error, naming tool_path.
int exit_status_from_wait(int wait_status, const char* tool_path);

// Starts the tool with args (its own path first), sharing our standard
// streams and environment, waits for it and returns our exit status.
int run_tool(const char* tool_path, char* const* args);

} // namespace zarn
