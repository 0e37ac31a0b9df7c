// SPDX-License-Identifier: BSD-2-Clause
#include "driver/wrapper.h"

#include "driver/build_config.h"
#include "driver/interrupt.h"
#include "driver/search_list.h"
#include "driver/tool_run.h"
#include "support/alloc.h"
#include "support/arg_expand.h"
#include "support/arg_writer.h"
#include "support/concat.h"
#include "support/relocate.h"
#include "support/running_program.h"
#include "support/temp_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn {

namespace {

// The slots before the user's line that the tool's vector needs: its own path
// and "--plugin" (the plugin's path takes the place of our element 0).
constexpr std::size_t tool_argv_front = 2;

search_list install_dirs;
search_list path_dirs;

struct install_layout {
    const char* lib_dir;
    const char* libexec_dir;
};

// The program's own path: ZARN_EXEC_PREFIX joined to our name, taken as
// given; else element 0 when it names the program file (a bare name: the one
// found in PATH); else the running program as the system records it; null
// when that is unknown too. A path that names nothing is never used: taken
// relative to the working directory, it would let whoever may write to the
// directory above choose the tool and the plugin.
const char* self_path(char** argv) {
    if (const char* prefix = std::getenv("ZARN_EXEC_PREFIX"))
        return concat_strings(prefix, config::program_name, nullptr);
    if (char* found = find_program_file(argv[0]))
        return found;
    return running_program_path();
}

// The library and libexec directories, relocated when the programs no longer
// lie where they were built to lie.
install_layout find_install_layout(char** argv) {
    const char* self = self_path(argv);
    const char* lib_dir = relocate_dir(self, config::standard_bin_dir, config::standard_lib_dir);
    const char* libexec_dir =
        relocate_dir(self, config::standard_bin_dir, config::standard_libexec_dir);
    return {lib_dir != nullptr ? lib_dir : config::standard_lib_dir,
            libexec_dir != nullptr ? libexec_dir : config::standard_libexec_dir};
}

void seed_install_dirs(const install_layout& layout) {
    char* step = concat_strings(config::relative_step, config::target_triple, "/", nullptr);
    char* tools =
        concat_strings(layout.lib_dir, config::target_triple, "/", config::compiler_version, "/",
                       step, config::tool_dir_name, nullptr);
    search_list_add_string(tools, &install_dirs);
    char* plugins = concat_strings(layout.libexec_dir, config::target_triple, "/",
                                   config::compiler_version, "/", nullptr);
    search_list_add_string(plugins, &install_dirs);
}

// Removes element `at` from the vector, the terminator included in the move.
void remove_argument(int* argc, char** argv, int at) {
    std::memmove(&argv[at], &argv[at + 1], sizeof(char*) * static_cast<std::size_t>(*argc - at));
    --*argc;
}

// A prefix is joined to file names, so one that names an existing file other
// than a directory cannot be meant as one: that is the tool's own -B (nm's
// BSD format) followed by a file to work on.
bool names_non_directory(const char* value) {
    struct stat info;
    return stat(value, &info) == 0 && !S_ISDIR(info.st_mode);
}

// Honours the first -B option among the user's arguments and takes it off the
// command line; later ones reach the tool. A separate -B whose value names a
// file is left, with the file, for the tool.
void take_prefix_option(int* argc, char** argv) {
    for (int at = 1; at < *argc; ++at) {
        const char* arg = argv[at];
        if (arg[0] != '-' || arg[1] != 'B')
            continue;
        const char* prefix = arg + 2;
        if (*prefix == '\0') {
            if (at + 1 >= *argc) {
                std::fputs(config::usage_message, stderr);
                std::exit(1);
            }
            prefix = argv[at + 1];
            if (names_non_directory(prefix)) {
                ++at; // both stay; the search goes on behind them
                continue;
            }
            remove_argument(argc, argv, at);
        }
        remove_argument(argc, argv, at);
        // An empty prefix means the working directory. Spelled "./" so that
        // the found names keep a '/': a bare "ar" would be looked up in PATH
        // when started, and a bare plugin name in the tool's library path.
        if (*prefix == '\0')
            prefix = "./";
        else if (prefix[std::strlen(prefix) - 1] != '/')
            prefix = concat_strings(prefix, "/", nullptr);
        search_list_prepend(&path_dirs, prefix);
        search_list_prepend(&install_dirs, prefix);
        return;
    }
}

const char* own_name(char** argv) {
    return argv[0] != nullptr ? argv[0] : config::program_name;
}

char* find_plugin(char** argv) {
    char* plugin_path = search_list_find(&install_dirs, config::plugin_file_name, R_OK);
    if (plugin_path == nullptr) {
        std::fprintf(stderr, "%s: Cannot find plugin '%s'\n", own_name(argv),
                     config::plugin_file_name);
        std::exit(1);
    }
    return plugin_path;
}

// The plain name in the installation, else the cross-prefixed name in PATH.
char* find_tool(char** argv) {
    if (char* tool_path = search_list_find(&install_dirs, config::tool_name, X_OK))
        return tool_path;
    char* cross_tool_name = concat_strings(config::target_triple, "-", config::tool_name, nullptr);
    if (char* tool_path = search_list_find(&path_dirs, cross_tool_name, X_OK))
        return tool_path;
    std::fprintf(stderr, "%s: Cannot find binary '%s'\n", own_name(argv), cross_tool_name);
    std::exit(1);
}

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

// A response file that cannot be written. When a signal is behind it (SIGXFSZ
// from a file-size limit) or meets the message (SIGPIPE), the file goes and
// we end by that signal; otherwise the file stays and the status is 1.
[[noreturn]] void response_file_failed(const interrupt_guard& interrupts, const char* what,
                                       const char* name) {
    interrupts.end_if_received(name);
    std::fprintf(stderr, "Cannot %s temporary file %s\n", what, name);
    interrupts.end_if_received(name);
    std::exit(1);
}

// Writes everything but the tool's own path into the response file, through
// the stream made with it, and returns the vector that hands the file to the
// tool instead.
char** hand_off_through_file(char** tool_argv, const open_temp_file& response_file,
                             const interrupt_guard& interrupts) {
    const char* name = response_file.name;
    if (response_file.stream == nullptr)
        response_file_failed(interrupts, "open", name);
    if (write_arg_file(tool_argv + 1, response_file.stream) != 0)
        response_file_failed(interrupts, "write to", name);
    if (std::fclose(response_file.stream) != 0)
        response_file_failed(interrupts, "close", name);
    auto** file_argv = static_cast<char**>(calloc_or_die(3, sizeof(char*)));
    file_argv[0] = tool_argv[0];
    file_argv[1] = concat_strings("@", name, nullptr);
    return file_argv;
}

} // namespace

int wrapper_main(int argc, char** argv) {
    reset_child_signal();
    install_layout layout = find_install_layout(argv);
    seed_install_dirs(layout);
    search_list_add_env("PATH", &path_dirs);
    take_prefix_option(&argc, argv);

    char* plugin_path = find_plugin(argv);
    char* tool_path = find_tool(argv);

    // The line is kept to the end, so the files' texts are split where they
    // lie rather than copied argument by argument.
    kept_arg_line line;
    expand_arg_files_kept(argc, argv, tool_argv_front, line);
    // From here to the end of the run a signal does not end us before the
    // tool has ended and the temporary file is gone.
    interrupt_guard interrupts;
    // Made at once, and kept open: it is written through the descriptor that
    // created it, never opened again by name.
    const open_temp_file response_file =
        line.file_read ? create_open_temp_file("") : open_temp_file{nullptr, nullptr};

    apply_dash_rule(line.count, line.args());
    char** tool_argv = build_tool_argv(line, tool_path, plugin_path);
    if (response_file.name != nullptr)
        tool_argv = hand_off_through_file(tool_argv, response_file, interrupts);

    tool_run run = run_tool(interrupts, tool_path, tool_argv);
    // Gone before anything is said: a closed standard error must not stop us first.
    if (response_file.name != nullptr)
        unlink(response_file.name);
    return finish_tool_run(interrupts, run, tool_path);
}

} // namespace zarn
