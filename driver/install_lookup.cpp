// SPDX-License-Identifier: BSD-2-Clause
#include "driver/install_lookup.h"

#include "driver/build_config.h"
#include "driver/trace.h"
#include "support/concat.h"
#include "support/owned.h"
#include "support/path_util.h"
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

bool is_bare(const char* name) {
    return name != nullptr && std::strchr(name, '/') == nullptr;
}

// The file the running program is, as stat sees it, where the system can
// tell; `known` false where it cannot.
struct running_file {
    struct stat info = {}; // before known, whose initialiser fills it
    bool known = false;

    running_file() : known(running_program_file(&info)) {}
    bool is(const char* path) const {
        if (!known)
            return true;
        struct stat seen;
        return stat(path, &seen) == 0 && seen.st_dev == info.st_dev && seen.st_ino == info.st_ino;
    }
};

// The name resolved, when that is the running program's file: resolved once,
// and the resolved path is the one looked at, so that a link changed between
// a test and the resolution cannot put another tree in its place. Null when
// the name does not resolve or names another file.
char* resolved_own_file(const char* name, const running_file& running) {
    owned<char> resolved(resolved_path(name));
    if (resolved == nullptr || !running.is(resolved.get()))
        return nullptr;
    return resolved.release();
}

// The running program's file, resolved, from the name it takes for itself.
// A bare name is only a question where the system records the running
// program: PATH may give a file of another user's for it (an empty element
// is the working directory), so the record answers. Where there is no
// record, the file that PATH gives stands.
char* own_file(const char* name) {
    const running_file running;
    owned<char> recorded(is_bare(name) ? running_program_path() : nullptr);
    if (recorded == nullptr) {
        if (const owned<char> named{find_program_file(name)}) {
            if (char* file = resolved_own_file(named.get(), running))
                return file;
        }
        recorded.reset(running_program_path());
    }
    return recorded != nullptr ? resolved_own_file(recorded.get(), running) : nullptr;
}

} // namespace

// A path that names nothing is never used: taken relative to the working
// directory, it would let whoever may write to the directory above choose
// the tool and the plugin. A ZARN_EXEC_PREFIX with '/' is the caller's own
// word and need not name a file; every other name, element 0 or the bare one
// that ZARN_EXEC_PREFIX makes, stands for the running program.
const char* self_path(char** argv, const char* program_name) {
    if (const char* prefix = std::getenv("ZARN_EXEC_PREFIX")) {
        const owned<char> joined(concat_strings(prefix, program_name, nullptr));
        return is_bare(joined.get()) ? own_file(joined.get()) : real_path_dup(joined.get());
    }
    return own_file(argv[0]);
}

// self is resolved already: resolving it again could give another file than
// the one self_path looked at.
install_layout find_install_layout(const char* self) {
    const char* lib_dir =
        relocate_dir_keep_links(self, config::standard_bin_dir, config::standard_lib_dir);
    const char* libexec_dir =
        relocate_dir_keep_links(self, config::standard_bin_dir, config::standard_libexec_dir);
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
