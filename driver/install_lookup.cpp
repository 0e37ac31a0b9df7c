// SPDX-License-Identifier: BSD-2-Clause
#include "driver/install_lookup.h"

#include "driver/build_config.h"
#include "driver/trace.h"
#include "support/concat.h"
#include "support/owned.h"
#include "support/relocate.h"
#include "support/running_program.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn {

namespace {

// Removes element `at` from the vector, the terminator included in the move.
void remove_argument(int* argc, char** argv, int at) {
    std::memmove(&argv[at], &argv[at + 1], sizeof(char*) * static_cast<std::size_t>(*argc - at));
    --*argc;
}

// A prefix is joined to file names, so one that begins with '-' (an option)
// or '@' (a response file), or names an existing file other than a
// directory, cannot be meant as one: that is the tool's own -B (nm's BSD
// format) followed by its next argument.
bool cannot_be_prefix(const char* value) {
    if (value[0] == '-' || value[0] == '@')
        return true;
    struct stat info;
    return stat(value, &info) == 0 && !S_ISDIR(info.st_mode);
}

// The file a bare name stands for: the one that PATH gives, where the system
// records the running program only when it is that file (an empty element of
// PATH is the working directory, where others may have put a program and a
// tree of their own), else the record; null when there is neither.
char* bare_name_file(const char* name) {
    char* recorded = running_program_path();
    if (char* found = find_program_file(name, recorded)) {
        std::free(recorded);
        return found;
    }
    return recorded;
}

bool is_bare(const char* name) {
    return name != nullptr && std::strchr(name, '/') == nullptr;
}

} // namespace

// A path that names nothing is never used: taken relative to the working
// directory, it would let whoever may write to the directory above choose
// the tool and the plugin. Every bare name, element 0 or one that
// ZARN_EXEC_PREFIX makes, is looked up as the running program.
const char* self_path(char** argv, const char* program_name) {
    if (const char* prefix = std::getenv("ZARN_EXEC_PREFIX")) {
        char* joined = concat_strings(prefix, program_name, nullptr);
        if (!is_bare(joined))
            return joined;
        char* file = bare_name_file(joined);
        std::free(joined);
        return file;
    }
    // The record is read only where it is needed: for a bare name, and when
    // element 0 names no file.
    if (is_bare(argv[0]))
        return bare_name_file(argv[0]);
    if (char* found = find_program_file(argv[0]))
        return found;
    return running_program_path();
}

install_layout find_install_layout(const char* self) {
    const char* lib_dir = relocate_dir(self, config::standard_bin_dir, config::standard_lib_dir);
    const char* libexec_dir =
        relocate_dir(self, config::standard_bin_dir, config::standard_libexec_dir);
    const install_layout layout{lib_dir != nullptr ? lib_dir : config::standard_lib_dir,
                                libexec_dir != nullptr ? libexec_dir
                                                       : config::standard_libexec_dir};
    trace_install_dirs(self, layout.lib_dir, layout.libexec_dir);
    return layout;
}

char* versioned_lib_dir(const install_layout& layout) {
    return concat_strings(layout.lib_dir, config::target_triple, "/", config::compiler_version,
                          nullptr);
}

char* install_root(const install_layout& layout) {
    const owned<char> versioned(versioned_lib_dir(layout));
    return concat_strings(versioned.get(), "/", config::relative_step, nullptr);
}

void seed_search_lists(const install_layout& layout, search_lists* lists) {
    const owned<char> root(install_root(layout));
    const owned<char> tools(
        concat_strings(root.get(), config::target_triple, "/", config::tool_dir_name, nullptr));
    search_list_add_string(tools.get(), &lists->install_dirs);
    const owned<char> plugins(concat_strings(layout.libexec_dir, config::target_triple, "/",
                                             config::compiler_version, "/", nullptr));
    search_list_add_string(plugins.get(), &lists->install_dirs);
    search_list_add_env("PATH", &lists->path_dirs);
}

// Later -B options reach the tool. A separate -B whose value cannot be a
// prefix is left, with that value, for the tool.
bool take_prefix_option(int* argc, char** argv, search_lists* lists) {
    for (int at = 1; at < *argc; ++at) {
        const char* arg = argv[at];
        if (arg[0] != '-' || arg[1] != 'B')
            continue;
        const char* prefix = arg + 2;
        if (*prefix == '\0') {
            if (at + 1 >= *argc)
                return false;
            prefix = argv[at + 1];
            if (cannot_be_prefix(prefix)) {
                ++at; // both stay; the search goes on behind them
                continue;
            }
            remove_argument(argc, argv, at);
        }
        remove_argument(argc, argv, at);
        // An empty prefix means the working directory. Spelled "./" so that
        // the found names keep a '/': a bare "ar" would be looked up in PATH
        // when started, and a bare plugin name in the tool's library path.
        owned<char> joined;
        if (*prefix == '\0') {
            prefix = "./";
        } else if (prefix[std::strlen(prefix) - 1] != '/') {
            joined.reset(concat_strings(prefix, "/", nullptr));
            prefix = joined.get();
        }
        search_list_prepend(&lists->path_dirs, prefix);
        search_list_prepend(&lists->install_dirs, prefix);
        trace_prefix_option(prefix);
        return true;
    }
    return true;
}

const char* own_name(char** argv, const char* program_name) {
    // An empty element 0 (`exec -a ''`, or Linux's stand-in for none) would
    // leave the messages without a name.
    return argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : program_name;
}

char* find_plugin(const search_lists& lists) {
    return traced_find(&lists.install_dirs, config::plugin_file_name, R_OK);
}

char* cross_tool_name(const char* tool_name) {
    return concat_strings(config::target_triple, "-", tool_name, nullptr);
}

char* find_tool(const search_lists& lists, const char* tool_name) {
    if (char* tool_path = traced_find(&lists.install_dirs, tool_name, X_OK))
        return tool_path;
    const owned<char> cross_name(cross_tool_name(tool_name));
    return traced_find(&lists.path_dirs, cross_name.get(), X_OK);
}

void report_missing_plugin(const char* name) {
    std::fprintf(stderr, "%s: Cannot find plugin '%s'\n", name, config::plugin_file_name);
}

void report_missing_tool(const char* name, const char* tool_name) {
    const owned<char> cross_name(cross_tool_name(tool_name));
    std::fprintf(stderr, "%s: Cannot find binary '%s'\n", name, cross_name.get());
}

} // namespace zarn
