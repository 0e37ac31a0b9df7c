// SPDX-License-Identifier: BSD-2-Clause
// Where the installation lies and what is found in it: the program's own
// path, the installation's directories, the two search lists, the -B option
// and the lookups of the plugin and the tools. The three programs and
// zarn-config share these, so that zarn-config reports what the programs do.
#pragma once

#include "driver/search_list.h"

namespace zarn {

// The library and libexec directories in effect, each ending in '/'.
struct install_layout {
    const char* lib_dir;
    const char* libexec_dir;
};

// install_dirs: where the plugin and the plain tool names are looked up;
// path_dirs: PATH, where the cross-prefixed tool names are. A zero-filled
// record is two empty lists.
struct search_lists {
    search_list install_dirs;
    search_list path_dirs;
};

// The program's own path, resolved (no symbolic link, "." or ".." left):
// ZARN_EXEC_PREFIX followed by program_name when that holds a '/' (resolved
// where it can be, else as it stands, since it need not name a file). Else
// the running program's file, from the name it takes for itself (element 0,
// or the bare name ZARN_EXEC_PREFIX makes): where the system records the
// running program, a bare name is answered by the record, and a path counts
// only when its resolved form is the running program's file (same device
// and inode); a name that does not resolve, or resolves to another file,
// gives the record, itself checked the same way. Where the system keeps no
// record, a bare name is the file found for it in PATH. Null when there is
// no such path.
const char* self_path(char** argv, const char* program_name);

// The directories relocated from self as self_path gives it (which may be
// null; its links are not resolved again), or the built-in ones when that
// yields nothing.
install_layout find_install_layout(const char* self);

// The versioned library directory, without a trailing '/': the tools are
// reached through it, so it must exist. A new string.
char* versioned_lib_dir(const install_layout& layout);

// The installation's root as the programs reach it: the versioned library
// directory followed by the step up from it. A new string.
char* install_root(const install_layout& layout);

// install_dirs from the layout (the tools' directory, then the versioned
// libexec directory), path_dirs from PATH.
void seed_search_lists(const install_layout& layout, search_lists* lists);

// Honours the first -B option among argv[1] to argv[*argc - 1]: takes it
// off the line and puts its prefix in front of both lists. False, with
// nothing changed, when a separate -B is the last argument.
bool take_prefix_option(int* argc, char** argv, search_lists* lists);

// The name the lookup failures begin with: element 0, or program_name when
// there is none or it is empty.
const char* own_name(char** argv, const char* program_name);

// The plugin in install_dirs (readable), or null. A new string.
char* find_plugin(const search_lists& lists);
// The tool: tool_name in install_dirs, else its cross-prefixed name in
// path_dirs (executable), or null. A new string.
char* find_tool(const search_lists& lists, const char* tool_name);
// The target triple, '-' and tool_name. A new string.
char* cross_tool_name(const char* tool_name);

// The one-line messages for a lookup that found nothing, on standard error.
void report_missing_plugin(const char* name);
void report_missing_tool(const char* name, const char* tool_name);

} // namespace zarn
