// SPDX-License-Identifier: BSD-2-Clause
// The POSIX operations tables, a pipeline bound to the first, and a one-shot
// run. The programs start their tool through the pipeline's steps instead,
// with the fork table, since its id must be known while signals are held
// (driver/tool_run), and so does zarn-config, which reads its tools' output
// as it comes (driver/zarn_config).
#pragma once

#include "pex/pipeline.h"

namespace zarn {

// Descriptors from open and pipe, programs started with posix_spawn or
// posix_spawnp (with the pipeline's child signal state, when it has one; the
// pipeline may be null) and waited for with waitpid or wait4, which are
// retried when a signal interrupts them. Binary arguments are ignored;
// caller_name and system_data are never read.
extern const pex_ops pex_posix_ops;

// The same, but programs are started by fork and exec, and the starting
// process never waits for the start: a stop that meets the new process before
// its exec leaves the starter free to act (the spawn calls make it wait until
// the exec). A failure of the start in the child (a program that cannot be
// run, a descriptor that cannot be moved) is reported when the program is
// waited for, under the name of the spawn call the start stands for
// ("posix_spawnp" with PEX_SEARCH_PATH, else "posix_spawn"), with its error
// number; the program's own status is then that of a child ended with 127.
// With a null pipeline the start is waited for after all.
extern const pex_ops pex_fork_ops;

// pex_create_with_ops bound to pex_posix_ops; never null.
pex_pipeline* pex_create(int pipeline_flags, const char* caller_name, const char* temp_name_base);

// Runs one program to completion. Null on success with the raw wait status in
// wait_status; else a message with error_number set (wait_status untouched).
const char* pex_run_once(int stage_flags, const char* program, char* const* args,
                         const char* caller_name, const char* stdout_name, const char* errname,
                         int* wait_status, int* error_number);

} // namespace zarn
