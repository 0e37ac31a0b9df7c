// SPDX-License-Identifier: BSD-2-Clause
// The POSIX operations table, a pipeline bound to it, and a one-shot run. The
// programs start their tool through the pipeline's steps instead, since its id
// must be known while signals are held (driver/tool_run), and so does
// zarn-config, which reads its tools' output as it comes (driver/zarn_config).
#pragma once

#include "pex/pipeline.h"

namespace zarn {

// Descriptors from open and pipe, programs started with posix_spawn or
// posix_spawnp (with the pipeline's child signal state, when it has one; the
// pipeline may be null) and waited for with waitpid or wait4, which are
// retried when a signal interrupts them. Binary arguments are ignored;
// caller_name and system_data are never read.
extern const pex_ops pex_posix_ops;

// pex_create_with_ops bound to pex_posix_ops; never null.
pex_pipeline* pex_create(int pipeline_flags, const char* caller_name, const char* temp_name_base);

// Runs one program to completion. Null on success with the raw wait status in
// wait_status; else a message with error_number set (wait_status untouched).
const char* pex_run_once(int stage_flags, const char* program, char* const* args,
                         const char* caller_name, const char* stdout_name, const char* errname,
                         int* wait_status, int* error_number);

} // namespace zarn
