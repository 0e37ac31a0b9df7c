// SPDX-License-Identifier: BSD-2-Clause
#include "pex/streams.h"

#include "support/alloc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zarn {

// Gives stdio streams for the ends of a pipeline: the first stage's input, and the last stage's
// output and error. The input calls leave a file name in stage_input_name or a pipe's read end in
// stage_input_fd, and refuse when either is already set. pex_open_output takes its source from
// those same two fields. Input must be chosen before any program is added, and a source that has
// been turned into a stream is cleared, so it is handed out once.
std::FILE* pex_stage_input_file(pex_pipeline* pipeline, int stage_flags, const char* input_name) {
    if (pipeline->program_count != 0 || pipeline->stage_input_fd > 0 ||
        pipeline->stage_input_name != nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const char* name = pex_stage_temp_name(pipeline, stage_flags, input_name);
    if (name == nullptr)
        return nullptr;
    std::FILE* stream = fopen_stream(name, (stage_flags & PEX_BINARY_OUT) ? "wb" : "w");
    if (stream == nullptr) {
        if (name != input_name) {
            int saved = errno;
            std::free(const_cast<char*>(name));
            errno = saved;
        }
        return nullptr;
    }
    pipeline->input_stream = stream;
    pipeline->stage_input_name = name;
    // Compares pointers, not text: a name other than the caller's own pointer was allocated and
    // has to be freed later.
    pipeline->stage_input_name_owned = name != input_name;
    return stream;
}

std::FILE* pex_stage_input_pipe(pex_pipeline* pipeline, int binary_mode) {
    if (pipeline->program_count > 0 || !(pipeline->pipeline_flags & PEX_PIPE_STAGES) ||
        pipeline->stage_input_fd > 0 || pipeline->stage_input_name != nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const pex_ops* ops = pipeline->ops;
    int binary = binary_mode ? 1 : 0;
    int fds[2];
    if (ops->create_pipe(pipeline, fds, binary) < 0)
        return nullptr;
    std::FILE* stream = ops->write_stream(pipeline, fds[1], binary);
    if (stream == nullptr) {
        // Both ends are still held here, and closing them may change errno, so the cause of the
        // failure is kept across the two calls.
        int saved = errno;
        ops->close_descriptor(pipeline, fds[0]);
        ops->close_descriptor(pipeline, fds[1]);
        errno = saved;
        return nullptr;
    }
    pipeline->stage_input_fd = fds[0];
    return stream;
}

std::FILE* pex_open_output(pex_pipeline* pipeline, int binary_mode) {
    if (pipeline->stage_input_name != nullptr) {
        // The file is complete only once every program has ended.
        const char* message;
        int error_number;
        // On failure the name stays in the pipeline with its ownership flag, as nothing was
        // opened.
        if (!pex_collect_status(pipeline, 0, &message, &error_number)) {
            errno = error_number;
            return nullptr;
        }
        pipeline->output_stream =
            fopen_stream(pipeline->stage_input_name, binary_mode ? "rb" : "r");
        // The name is given up whether or not the open succeeded; errno is saved so that free
        // cannot hide why it failed.
        int saved = errno;
        if (pipeline->stage_input_name_owned)
            std::free(const_cast<char*>(pipeline->stage_input_name));
        pipeline->stage_input_name_owned = 0;
        pipeline->stage_input_name = nullptr;
        errno = saved;
        return pipeline->output_stream;
    }
    if (pipeline->stage_input_fd > 0) {
        pipeline->output_stream =
            pipeline->ops->read_stream(pipeline, pipeline->stage_input_fd, binary_mode);
        // Cleared even when read_stream gave null, so a second call returns null.
        pipeline->stage_input_fd = -1;
        return pipeline->output_stream;
    }
    return nullptr;
}

std::FILE* pex_open_error(pex_pipeline* pipeline, int binary_mode) {
    if (pipeline->error_pipe_fd > 0) {
        pipeline->error_stream =
            pipeline->ops->read_stream(pipeline, pipeline->error_pipe_fd, binary_mode);
        pipeline->error_pipe_fd = -1;
        return pipeline->error_stream;
    }
    return nullptr;
}

int pex_get_timings(pex_pipeline* pipeline, int wanted, pex_timing* dest) {
    return pex_copy_collected(pipeline, wanted, nullptr, dest);
}

} // namespace zarn
