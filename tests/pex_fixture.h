// SPDX-License-Identifier: BSD-2-Clause
// What the process runner's tests share: a table of operations that behaves as
// the POSIX one unless told to fail and records how the pipeline called it, and
// a fixture that checks that a test leaves no descriptor open and no
// temporary file behind.
#pragma once

#include "pex/pipeline.h"
#include "pex/posix_ops.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace zarn::test {

// The temporary files are made in a directory of this process alone, chosen
// before any test runs.
inline const ::testing::Environment* const pex_temp_environment =
    ::testing::AddGlobalTestEnvironment(new_private_temp_environment());

struct spawn_call {
    int in, out, err, close_in_child;
};
struct wait_call {
    pid_t pid;
    int status;
    int terminate_first;
};
struct fault_plan {
    int fail_pipe_call = -1; // index of the create_pipe call that fails
    int pipe_calls = 0;
    bool fail_spawn = false;
    bool fail_write_stream = false;    // as a failed fdopen: the descriptor stays open
    bool close_clobbers_errno = false; // closing works but leaves errno set
    bool fail_wait = false;            // the program is reaped; only the report fails
    bool wait_leaves_status = false;   // with fail_wait: the status is not written either
    std::vector<spawn_call> spawns;
    std::vector<wait_call> waits;
};
// The running test's plan; the fixture starts each test with a fresh one.
inline fault_plan plan;

inline int faulty_create_pipe(pex_pipeline* pipeline, int* fds, int binary) {
    if (plan.pipe_calls++ == plan.fail_pipe_call) {
        errno = EMFILE;
        return -1;
    }
    return pex_posix_ops.create_pipe(pipeline, fds, binary);
}

inline pid_t faulty_spawn(pex_pipeline* pipeline, int flags, const char* program, char* const* args,
                          char* const* env, int in, int out, int err, int close_in_child,
                          const char** message, int* error_number) {
    plan.spawns.push_back({in, out, err, close_in_child});
    if (plan.fail_spawn) {
        *message = "posix_spawn";
        *error_number = ENOEXEC;
        return -1;
    }
    return pex_posix_ops.spawn_program(pipeline, flags, program, args, env, in, out, err,
                                       close_in_child, message, error_number);
}

inline int faulty_close(pex_pipeline* pipeline, int fd) {
    int result = pex_posix_ops.close_descriptor(pipeline, fd);
    if (plan.close_clobbers_errno)
        errno = EIO;
    return result;
}

inline int faulty_wait(pex_pipeline* pipeline, pid_t pid, int* status, pex_timing* timing,
                       int terminate_first, const char** message, int* error_number) {
    int reaped = 0;
    int* into = plan.fail_wait && plan.wait_leaves_status ? &reaped : status;
    int result = pex_posix_ops.wait_program(pipeline, pid, into, timing, terminate_first, message,
                                            error_number);
    plan.waits.push_back({pid, *into, terminate_first});
    if (plan.fail_wait) {
        *message = "wait";
        *error_number = EINTR;
        return -1;
    }
    return result;
}

inline std::FILE* faulty_write_stream(pex_pipeline* pipeline, int fd, int binary) {
    if (plan.fail_write_stream) {
        errno = ENOMEM;
        return nullptr;
    }
    return pex_posix_ops.write_stream(pipeline, fd, binary);
}

inline const pex_ops& faulty_ops() {
    static const pex_ops ops = [] {
        pex_ops table = pex_posix_ops;
        table.create_pipe = faulty_create_pipe;
        table.spawn_program = faulty_spawn;
        table.close_descriptor = faulty_close;
        table.wait_program = faulty_wait;
        table.write_stream = faulty_write_stream;
        return table;
    }();
    return ops;
}

// Pipelines made with create() run on the faulty table.
class pex_fixture : public ::testing::Test {
  protected:
    void SetUp() override {
        plan = fault_plan{};
        fds_before_ = open_fds();
    }
    void TearDown() override {
        EXPECT_EQ(open_fds(), fds_before_) << "descriptors left open";
        EXPECT_EQ(temps_left(), std::vector<std::string>{}) << "temporary files left";
        remove_temps();
    }

    pex_pipeline* create(int flags, const char* base = nullptr) {
        return pex_create_with_ops(flags, "test", base, &faulty_ops());
    }

    scoped_temp_dir dir_;
    std::vector<int> fds_before_;
};

} // namespace zarn::test
