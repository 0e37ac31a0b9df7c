// SPDX-License-Identifier: BSD-2-Clause
#include "driver/wrapper.h"

#include "driver/build_config.h"
#include "driver/install_lookup.h"
#include "driver/interrupt.h"
#include "driver/tool_run.h"
#include "driver/trace.h"
#include "support/alloc.h"
#include "support/arg_expand.h"
#include "support/arg_writer.h"
#include "support/concat.h"
#include "support/temp_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace zarn {

namespace {

// The slots before the user's line that the tool's vector needs: its own path
// and "--plugin" (the plugin's path takes the place of our element 0).
constexpr std::size_t tool_argv_front = 2;

// ar accepts its operation key without a dash; the plugin option in front
// of it would make a bare key read as a file name.
void apply_dash_rule(int argc, char** argv) {
    if (!config::dash_first_argument || argc < 2 || argv[1] == nullptr)
        return;
    if (argv[1][0] != '-')
        argv[1] = concat_strings("-", argv[1], nullptr);
}

// The tool's path, "--plugin", the plugin's path, then the user's arguments:
// the line's element 0 and the two free slots in front of it take the first
// three, so that a line of millions is not copied.
char** build_tool_argv(const kept_arg_line& line, char* tool_path, char* plugin_path) {
    static_assert(tool_argv_front == 2);
    char** tool_argv = line.slots.get();
    if (line.count == 0)
        tool_argv[3] = nullptr; // the line's capacity is at least front + 2
    tool_argv[0] = tool_path;
    tool_argv[1] = const_cast<char*>("--plugin");
    tool_argv[2] = plugin_path;
    return tool_argv;
}

// The response file while it exists, for the fatal-exit hook.
const char* response_file_to_remove = nullptr;

void remove_response_file(int /*status*/) {
    if (response_file_to_remove != nullptr)
        unlink(response_file_to_remove);
}

// A new response file, open for writing. Every fatal end from now until it is
// removed removes it first: a half-written file must not stay behind.
open_temp_file make_response_file() {
    const open_temp_file file = create_open_temp_file("");
    response_file_to_remove = file.name;
    exit_cleanup_hook = remove_response_file;
    return file;
}

// After the run. The name is free from then on and may become another
// process's.
void remove_response_file_now(const open_temp_file& file) {
    if (file.name == nullptr)
        return;
    unlink(file.name);
    response_file_to_remove = nullptr;
}

// A response file that cannot be written. When a signal is behind it (SIGXFSZ
// from a file-size limit) or meets the message (SIGPIPE), the file goes and
// we end by that signal; otherwise it goes and the status is 1.
[[noreturn]] void response_file_failed(interrupt_guard& interrupts, const char* what,
                                       const char* name) {
    interrupts.end_if_received(name);
    std::fprintf(stderr, "Cannot %s temporary file %s\n", what, name);
    interrupts.end_if_received(name);
    fatal_exit(1);
}

// Writes everything but the tool's own path into the response file, through
// the stream made with it, and returns the vector that hands the file to the
// tool instead.
char** hand_off_through_file(char** tool_argv, const open_temp_file& response_file,
                             interrupt_guard& interrupts) {
    const char* name = response_file.name;
    if (response_file.stream == nullptr)
        response_file_failed(interrupts, "open", name);
    if (write_arg_file(tool_argv + 1, response_file.stream) != 0)
        response_file_failed(interrupts, "write to", name);
    if (std::fclose(response_file.stream) != 0)
        response_file_failed(interrupts, "close", name);
    trace_response_file(name, tool_argv + 1);
    auto** file_argv = static_cast<char**>(calloc_or_die(3, sizeof(char*)));
    file_argv[0] = tool_argv[0];
    file_argv[1] = concat_strings("@", name, nullptr);
    return file_argv;
}

// The run, told first when tracing.
tool_run traced_run(interrupt_guard& interrupts, char* tool_path, char** tool_argv) {
    trace_command(tool_argv);
    return run_tool(interrupts, tool_path, tool_argv);
}

} // namespace

int wrapper_main(int argc, char** argv) {
    start_trace_from_environment();
    reset_child_signal();
    search_lists lists{};
    seed_search_lists(find_install_layout(self_path(argv, config::program_name)), &lists);
    if (!take_prefix_option(&argc, argv, &lists)) {
        std::fputs(config::usage_message, stderr);
        fatal_exit(1);
    }

    char* plugin_path = find_plugin(lists);
    if (plugin_path == nullptr) {
        report_missing_plugin(own_name(argv, config::program_name));
        fatal_exit(1);
    }
    char* tool_path = find_tool(lists, config::tool_name);
    if (tool_path == nullptr) {
        report_missing_tool(own_name(argv, config::program_name), config::tool_name);
        fatal_exit(1);
    }

    // The line is kept to the end, so the files' texts are split where they
    // lie rather than copied argument by argument.
    kept_arg_line line;
    // The response files' fatal messages begin with element 0: an empty one
    // gives way to our name, as in the lookup failures.
    if (argc > 0)
        argv[0] = const_cast<char*>(own_name(argv, config::program_name));
    expand_arg_files_kept(argc, argv, tool_argv_front, line);
    // From here to the end of the run a signal does not end us before the
    // tool has ended and the temporary file is gone.
    interrupt_guard interrupts;
    // Made at once, and kept open: it is written through the descriptor that
    // created it, never opened again by name.
    open_temp_file response_file =
        line.file_read ? make_response_file() : open_temp_file{nullptr, nullptr};

    apply_dash_rule(line.count, line.args());
    char** tool_argv = build_tool_argv(line, tool_path, plugin_path);
    if (response_file.name != nullptr)
        tool_argv = hand_off_through_file(tool_argv, response_file, interrupts);

    tool_run run = traced_run(interrupts, tool_path, tool_argv);
    // Our "--plugin" and its path can take a line that the system accepts
    // from the caller over the system's limit; through a file it fits.
    if (run.message != nullptr && run.error_number == E2BIG && response_file.name == nullptr) {
        response_file = make_response_file();
        tool_argv = hand_off_through_file(tool_argv, response_file, interrupts);
        run = traced_run(interrupts, tool_path, tool_argv);
    }
    // Gone before anything is said: a closed standard error must not stop us first.
    remove_response_file_now(response_file);
    return finish_tool_run(interrupts, run, tool_path);
}

} // namespace zarn
