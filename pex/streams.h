// SPDX-License-Identifier: BSD-2-Clause
// Feeding the first stage of a pipeline and reading the last stage's output
// and error streams, and the programs' CPU times. Misuse of the input calls
// gives a null stream with errno EINVAL; an output or error stream with
// nothing to read is null with errno left alone.
#pragma once

#include "pex/pipeline.h"

#include <cstdio>

namespace zarn {

// A write stream on a file the first stage will read; before any stage, and
// not after another input was chosen. The next pex_add_stage_env closes it,
// or pex_release when no stage came; the file is left on disk. Only PEX_NAME_SUFFIX and
// PEX_BINARY_OUT matter in stage_flags; a null input_name makes a new temporary file.
std::FILE* pex_stage_input_file(pex_pipeline* pipeline, int stage_flags, const char* input_name);

// A write stream on a pipe the first stage reads (pipe mode only); the caller
// closes it to end that input.
std::FILE* pex_stage_input_pipe(pex_pipeline* pipeline, int binary_mode);

// A read stream on the last stage's output, after that stage was added
// without PEX_FINAL_STAGE; pex_release closes it.
std::FILE* pex_open_output(pex_pipeline* pipeline, int binary_mode);

// A read stream on a PEX_STDERR_TO_PIPE stage's standard error; pex_release
// closes it.
std::FILE* pex_open_error(pex_pipeline* pipeline, int binary_mode);

// CPU times of the first wanted programs into dest, zeros past the last one;
// 1, or 0 when collecting failed or no times were recorded.
int pex_get_timings(pex_pipeline* pipeline, int wanted, pex_timing* dest);

} // namespace zarn
