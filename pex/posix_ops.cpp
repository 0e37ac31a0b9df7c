// SPDX-License-Identifier: BSD-2-Clause
#include "pex/posix_ops.h"

#include "support/alloc.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

// Carries out the pipeline's operations with POSIX calls and gathers them in the table that
// pex_create hands to each new pipeline. To start a program, the parent first prepares signal
// attributes and a list of descriptor moves, which the child performs before the program runs; the
// parent then closes its own copies. Waiting stores the raw wait status and, on request, the CPU
// times. pex_run_once drives the whole sequence for a single program: create, add one stage, wait,
// release. The environ variable declared here serves stages that bring no environment of their
// own.
extern char** environ;

namespace zarn {

namespace {

// The unnamed last parameter is the binary flag, which has no meaning here because POSIX files
// have no text mode.
int posix_open_for_reading(pex_pipeline*, const char* name, int) {
    return open(name, O_RDONLY);
}

int posix_open_for_writing(pex_pipeline*, const char* name, int, int append) {
    int flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
    // The umask reduces 0666 for a new file. An existing file, such as one made by mkstemps, keeps
    // the mode it has.
    return open(name, flags, 0666);
}

// Adds the child's descriptor moves in the order the child must run them;
// returns the name of the call that failed, with its result in *result.
const char* add_file_actions(posix_spawn_file_actions_t* actions, int stage_flags, int in, int out,
                             int err, int close_in_child, int* result) {
    struct move {
        int from;
        int onto;
    };
    const move moves[] = {{in, 0}, {out, 1}, {err, 2}};
    for (const move& m : moves) {
        // For a descriptor already in place dup2 would change nothing, and the close after it
        // would take away the standard stream. With in 5, out 1 and err 2 the child only runs
        // dup2(5, 0) and close(5).
        if (m.from == m.onto)
            continue;
        if ((*result = posix_spawn_file_actions_adddup2(actions, m.from, m.onto)) != 0)
            return "posix_spawn_file_actions_adddup2";
        if ((*result = posix_spawn_file_actions_addclose(actions, m.from)) != 0)
            return "posix_spawn_file_actions_addclose";
    }
    // This is the next stage's read end; a negative value means there is none.
    if (close_in_child >= 0 &&
        (*result = posix_spawn_file_actions_addclose(actions, close_in_child)) != 0)
        return "posix_spawn_file_actions_addclose";
    // After the error move, so that standard error follows the new output.
    if ((stage_flags & PEX_ERR_TO_OUT) &&
        (*result = posix_spawn_file_actions_adddup2(actions, 1, 2)) != 0)
        return "posix_spawn_file_actions_adddup2";
    return nullptr;
}

// The pipeline's signal state for the child, when it asks for one; returns
// the name of the call that failed, with its result in *result.
const char* set_child_signals(posix_spawnattr_t* attributes, const pex_pipeline* pipeline,
                              int* result) {
    if (pipeline == nullptr)
        return nullptr;
    // posix_spawn ignores a mask or default set unless its flag is set too. The flags are gathered
    // and stored once because posix_spawnattr_setflags replaces the whole value.
    short flags = 0;
    if (const sigset_t* mask = pipeline->child_signal_mask) {
        if ((*result = posix_spawnattr_setsigmask(attributes, mask)) != 0)
            return "posix_spawnattr_setsigmask";
        flags |= POSIX_SPAWN_SETSIGMASK;
    }
    if (const sigset_t* defaults = pipeline->child_default_signals) {
        if ((*result = posix_spawnattr_setsigdefault(attributes, defaults)) != 0)
            return "posix_spawnattr_setsigdefault";
        flags |= POSIX_SPAWN_SETSIGDEF;
    }
    if (flags != 0 && (*result = posix_spawnattr_setflags(attributes, flags)) != 0)
        return "posix_spawnattr_setflags";
    return nullptr;
}

pid_t posix_spawn_program(pex_pipeline* pipeline, int stage_flags, const char* program,
                          char* const* args, char* const* environment, int in, int out, int err,
                          int close_in_child, const char** message, int* error_number) {
    pid_t pid = -1;
    *error_number = 0;
    bool failed = false;
    // Each failure goes through here, so that failed also keeps the parent's descriptors open for
    // the caller to close.
    auto fail = [&](const char* what, int result) {
        *message = what;
        *error_number = result;
        failed = true;
    };

    posix_spawnattr_t attributes;
    // The posix_spawn functions return the error number instead of setting errno, so result is
    // passed on as it is.
    int result = posix_spawnattr_init(&attributes);
    if (result != 0) {
        fail("posix_spawnattr_init", result);
    } else if (const char* what = set_child_signals(&attributes, pipeline, &result)) {
        fail(what, result);
        // Each object is destroyed only on paths where its init succeeded; here the file actions
        // do not exist yet.
        posix_spawnattr_destroy(&attributes);
    } else {
        posix_spawn_file_actions_t actions;
        result = posix_spawn_file_actions_init(&actions);
        if (result != 0) {
            fail("posix_spawn_file_actions_init", result);
            posix_spawnattr_destroy(&attributes);
        } else {
            if (const char* what = add_file_actions(&actions, stage_flags, in, out, err,
                                                    close_in_child, &result)) {
                fail(what, result);
            } else {
                char* const* env = environment != nullptr ? environment : environ;
                pid_t child;
                // posix_spawnp searches PATH only for a name without a slash; posix_spawn takes
                // the name as a path.
                if (stage_flags & PEX_SEARCH_PATH) {
                    result = posix_spawnp(&child, program, &actions, &attributes, args, env);
                    if (result != 0)
                        fail("posix_spawnp", result);
                } else {
                    result = posix_spawn(&child, program, &actions, &attributes, args, env);
                    if (result != 0)
                        fail("posix_spawn", result);
                }
                // The child's id is defined only after a successful start; otherwise pid stays -1.
                if (result == 0)
                    pid = child;
            }
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attributes);
        }
    }

    // The child has its own copies now; a failed start leaves ours to the caller.
    if (!failed) {
        // A write end left open in the parent would keep the next stage from ever seeing the end
        // of its input. Pairs with equal numbers are the parent's own standard streams and are
        // skipped.
        const int copies[][2] = {{in, 0}, {out, 1}, {err, 2}};
        for (const auto& copy : copies) {
            if (copy[0] != copy[1] && close(copy[0]) < 0) {
                *message = "close";
                *error_number = errno;
                pid = -1;
                break;
            }
        }
    }
    return pid;
}

int posix_close_descriptor(pex_pipeline*, int fd) {
    return close(fd);
}

int posix_wait_program(pex_pipeline*, pid_t pid, int* status, pex_timing* timing,
                       int terminate_first, const char** message, int* error_number) {
    // SIGTERM is only a request, and the wait below still blocks until the program has ended. One
    // that has already ended keeps its id until it is waited for, so the signal cannot reach
    // another process.
    if (terminate_first)
        kill(pid, SIGTERM);
    pid_t result;
    if (timing != nullptr) {
        // wait4 gives the usage of this one child together with its status, where getrusage would
        // give the sum over all children waited for.
        struct rusage usage;
        do
            result = wait4(pid, status, 0, &usage);
        while (result < 0 && errno == EINTR);
        // After a failed wait usage is not filled in, so timing keeps the zeros pex_collect_status
        // put there.
        if (result >= 0) {
            timing->user_sec = usage.ru_utime.tv_sec;
            timing->user_usec = usage.ru_utime.tv_usec;
            timing->sys_sec = usage.ru_stime.tv_sec;
            timing->sys_usec = usage.ru_stime.tv_usec;
        }
    } else {
        // A caught signal must not cost the status.
        do
            result = waitpid(pid, status, 0);
        while (result < 0 && errno == EINTR);
    }
    if (result < 0) {
        *message = "wait";
        *error_number = errno;
        return -1;
    }
    return 0;
}

int posix_create_pipe(pex_pipeline*, int* fds, int) {
    // Both ends are inherited by programs started later, which is why add_file_actions closes the
    // next stage's read end in the child.
    return pipe(fds);
}

std::FILE* posix_read_stream(pex_pipeline*, int fd, int) {
    return fdopen_stream(fd, "r");
}

std::FILE* posix_write_stream(pex_pipeline*, int fd, int) {
    // Programs started later must not hold the write end, or their reader
    // would never see the end of its input.
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0)
        return nullptr;
    return fdopen_stream(fd, "w");
}

// This table stores nothing in system_data, so there is nothing to free.
void posix_release_system_data(pex_pipeline*) {}

} // namespace

// The entries are matched by position and must follow the member order of pex_ops. The two stream
// functions have the same signature, so swapping them would still compile.
const pex_ops pex_posix_ops = {
    posix_open_for_reading, posix_open_for_writing, posix_spawn_program,
    posix_close_descriptor, posix_wait_program,     posix_create_pipe,
    posix_read_stream,      posix_write_stream,     posix_release_system_data,
};

pex_pipeline* pex_create(int pipeline_flags, const char* caller_name, const char* temp_name_base) {
    return pex_create_with_ops(pipeline_flags, caller_name, temp_name_base, &pex_posix_ops);
}

const char* pex_run_once(int stage_flags, const char* program, char* const* args,
                         const char* caller_name, const char* stdout_name, const char* errname,
                         int* wait_status, int* error_number) {
    // With no pipeline flags a stage without PEX_FINAL_STAGE writes to a file that pex_release
    // removes, even one named by stdout_name; output meant to last needs that flag.
    pex_pipeline* pipeline = pex_create(0, caller_name, nullptr);
    const char* message =
        pex_add_stage(pipeline, stage_flags, program, args, stdout_name, errname, error_number);
    // wait_status is written only when the program was started and waited for. An exit code of 3
    // arrives on Linux as 768, to be read with WIFEXITED and WEXITSTATUS.
    if (message == nullptr && !pex_get_status(pipeline, 1, wait_status)) {
        message = "pex_get_status failed";
        *error_number = 0;
    }
    // Reached after failures too. The message is a static string, so it outlives the pipeline.
    pex_release(pipeline);
    return message;
}

} // namespace zarn
