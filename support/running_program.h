// SPDX-License-Identifier: BSD-2-Clause
// The running program's own file, as the operating system records it. Each
// system has its source file of this module, chosen when the build is
// configured; where the system keeps no such record the answer is unknown.
#pragma once

#include <sys/stat.h>

namespace zarn {

// An absolute path to the running program's file, a new string for free(),
// or null when the system keeps no record, it cannot be read, it does not fit
// in PATH_MAX bytes or memory runs out. Never prints.
char* running_program_path();

// Stores in *info what stat gives for the running program's own file, the
// file itself even when a name for it has been changed since it was started;
// false when the system keeps no record or it cannot be looked at. Never
// prints.
bool running_program_file(struct stat* info);

} // namespace zarn
