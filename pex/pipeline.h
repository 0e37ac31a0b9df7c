// SPDX-License-Identifier: BSD-2-Clause
// The pipeline object: programs started as the stages of a pipeline, joined by
// pipes or temporary files, with their statuses and CPU times collected on
// demand. Starting, waiting, pipes and the stages' descriptors go through an
// operations table, so that another system (or a test) can supply its own;
// the temporary files between stages are made, closed and removed, a stage's
// input file and the last stage's output file opened, and the streams the
// pipeline holds closed, with the C library's calls directly.
//
// Operations that can fail return a static message naming the failed step, or
// null on success, and store an error number beside it: errno, the number a
// spawn call returned, or 0 for a misuse of the pipeline.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

namespace zarn {

// Pipeline flags, given at creation.
inline constexpr int PEX_KEEP_TIMES = 0x1;  // record each program's CPU times
inline constexpr int PEX_PIPE_STAGES = 0x2; // join stages by pipes, else temporary files
inline constexpr int PEX_KEEP_TEMPS = 0x4;  // never remove the files between stages

// Stage flags, given to each pex_add_stage_env.
inline constexpr int PEX_FINAL_STAGE = 0x1;     // output to stdout_name or standard output
inline constexpr int PEX_SEARCH_PATH = 0x2;     // look the program up in PATH
inline constexpr int PEX_NAME_SUFFIX = 0x4;     // stdout_name is a suffix to temp_name_base
inline constexpr int PEX_ERR_TO_OUT = 0x8;      // standard error follows standard output
inline constexpr int PEX_BINARY_IN = 0x10;      // binary input file
inline constexpr int PEX_BINARY_OUT = 0x20;     // binary output file or pipe
inline constexpr int PEX_STDERR_TO_PIPE = 0x40; // standard error read via pex_open_error
inline constexpr int PEX_BINARY_ERR = 0x80;     // binary error file or pipe
inline constexpr int PEX_OUT_APPEND = 0x100;    // append to the output file
inline constexpr int PEX_ERR_APPEND = 0x200;    // append to the error file

// CPU times of one program; the layout of two timevals, user time first.
struct pex_timing {
    std::int64_t user_sec;
    std::int64_t user_usec;
    std::int64_t sys_sec;
    std::int64_t sys_usec;
};

struct pex_ops;

struct pex_pipeline {
    int pipeline_flags;
    const char* caller_name;    // borrowed; for the operations table only
    const char* temp_name_base; // borrowed; may be null
    int stage_input_fd;         // next stage's input when stage_input_name is null
    const char* stage_input_name;
    int stage_input_name_owned; // stage_input_name is ours to free
    int error_pipe_fd;          // read end of a PEX_STDERR_TO_PIPE stage's error pipe
    int program_count;
    pid_t* program_ids; // start order
    int* statuses;
    pex_timing* timings; // only while PEX_KEEP_TIMES
    int waited_count;    // programs, from the first, already waited for
    std::FILE* input_stream;
    std::FILE* output_stream;
    std::FILE* error_stream;
    int temp_file_count;
    char** temp_files; // removed by pex_release
    // Signal state of the programs started from now on; null leaves it as
    // inherited. Borrowed.
    const sigset_t* child_signal_mask;     // the mask they start with
    const sigset_t* child_default_signals; // set back to the default action
    const pex_ops* ops;
    void* system_data; // the table's own
};

// The operating system as the pipeline sees it. Descriptor-returning entries
// give a negative value with errno set on failure.
struct pex_ops {
    int (*open_for_reading)(pex_pipeline* pipeline, const char* name, int binary);
    int (*open_for_writing)(pex_pipeline* pipeline, const char* name, int binary, int append);
    // Closes the parent's copies of in (unless 0), out (unless 1) and err
    // (unless 2) once started; a failure to start closes none of them.
    pid_t (*spawn_program)(pex_pipeline* pipeline, int stage_flags, const char* program,
                           char* const* args, char* const* environment, int in, int out, int err,
                           int close_in_child, const char** message, int* error_number);
    int (*close_descriptor)(pex_pipeline* pipeline, int fd);
    int (*wait_program)(pex_pipeline* pipeline, pid_t pid, int* status, pex_timing* timing,
                        int terminate_first, const char** message, int* error_number);
    int (*create_pipe)(pex_pipeline* pipeline, int* fds, int binary); // read end first
    std::FILE* (*read_stream)(pex_pipeline* pipeline, int fd, int binary);
    // The descriptor is kept from programs started later.
    std::FILE* (*write_stream)(pex_pipeline* pipeline, int fd, int binary);
    void (*release_system_data)(pex_pipeline* pipeline); // may be null
};

// Never null. The strings and the table are borrowed until pex_release.
pex_pipeline* pex_create_with_ops(int pipeline_flags, const char* caller_name,
                                  const char* temp_name_base, const pex_ops* ops);

// Starts one stage. args and environment are null-terminated; a null
// environment means the calling process's own.
const char* pex_add_stage_env(pex_pipeline* pipeline, int stage_flags, const char* program,
                              char* const* args, char* const* environment, const char* stdout_name,
                              const char* errname, int* error_number);
const char* pex_add_stage(pex_pipeline* pipeline, int stage_flags, const char* program,
                          char* const* args, const char* stdout_name, const char* errname,
                          int* error_number);

// Name of a stage's output file in temporary-file mode. Either requested_name
// itself or a new string the caller frees; null when no file could be made
// from temp_name_base. Without temp_name_base the name comes from
// create_temp_file, which ends the process when it cannot make one.
const char* pex_stage_temp_name(pex_pipeline* pipeline, int stage_flags,
                                const char* requested_name);

// Waits for every program not yet waited for; 1 when every wait succeeded,
// else 0 with the message and error number of the last failure.
int pex_collect_status(pex_pipeline* pipeline, int terminate_first, const char** message,
                       int* error_number);
// Wait statuses of the first wanted programs into dest, 0 for entries past the
// last program; 1, or 0 when collecting failed.
int pex_get_status(pex_pipeline* pipeline, int wanted, int* dest);
// What pex_get_status and pex_get_timings (pex/streams.h) share: collects what
// is not yet collected, then copies the first wanted statuses into statuses
// and CPU times into timings, each unless null, zeros past the last program.
// 1, or 0 when collecting failed or times are asked for and none were kept.
int pex_copy_collected(pex_pipeline* pipeline, int wanted, int* statuses, pex_timing* timings);

// Terminates and waits for what still runs, closes what the pipeline holds,
// removes its temporary files and frees it.
void pex_release(pex_pipeline* pipeline);

} // namespace zarn
