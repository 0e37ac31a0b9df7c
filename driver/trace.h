// SPDX-License-Identifier: BSD-2-Clause
// The trace of a run on standard error, switched on by ZARN_TRACE: where the
// installation was taken to be, the directories searched and what was found
// in them, and each command run, written so that it can be pasted into a
// shell. It says what happens and changes nothing: while it is off each call
// is a test of one flag.
#pragma once

#include "driver/search_list.h"

namespace zarn {

// On when ZARN_TRACE is set to anything but "" or "0"; the search lists'
// own trace goes on with it. Called once, before anything is looked up.
void start_trace_from_environment();

// The program's own path (null when unknown) and the directories found from it.
void trace_install_dirs(const char* self, const char* lib_dir, const char* libexec_dir);

// The prefix of a -B option, put in front of both lists.
void trace_prefix_option(const char* prefix);

// search_list_find, telling the directories passed over and what was found.
char* traced_find(const search_list* list, const char* name, int mode);

// The response file written for the tool, and the arguments it holds.
void trace_response_file(const char* name, char* const* args);

// The command about to be started, its path first.
void trace_command(char* const* args);

} // namespace zarn
