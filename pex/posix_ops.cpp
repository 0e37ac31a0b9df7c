// SPDX-License-Identifier: BSD-2-Clause
#include "pex/posix_ops.h"

#include "support/alloc.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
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

// The child has its own copies now; a failed start leaves ours to the caller.
pid_t close_parents_copies(pid_t pid, int in, int out, int err, const char** message,
                           int* error_number) {
    const int copies[][2] = {{in, 0}, {out, 1}, {err, 2}};
    for (const auto& copy : copies) {
        if (copy[0] != copy[1] && close(copy[0]) < 0) {
            *message = "close";
            *error_number = errno;
            return -1;
        }
    }
    return pid;
}

pid_t posix_spawn_program(pex_pipeline* pipeline, int stage_flags, const char* program,
                          char* const* args, char* const* environment, int in, int out, int err,
                          int close_in_child, const char** message, int* error_number) {
    pid_t pid = -1;
    *error_number = 0;
    bool failed = false;
    auto fail = [&](const char* what, int result) {
        *message = what;
        *error_number = result;
        failed = true;
    };

    posix_spawnattr_t attributes;
    int result = posix_spawnattr_init(&attributes);
    if (result != 0) {
        fail("posix_spawnattr_init", result);
    } else if (const char* what = set_child_signals(&attributes, pipeline, &result)) {
        fail(what, result);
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
                if (stage_flags & PEX_SEARCH_PATH) {
                    result = posix_spawnp(&child, program, &actions, &attributes, args, env);
                    if (result != 0)
                        fail("posix_spawnp", result);
                } else {
                    result = posix_spawn(&child, program, &actions, &attributes, args, env);
                    if (result != 0)
                        fail("posix_spawn", result);
                }
                if (result == 0)
                    pid = child;
            }
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attributes);
        }
    }

    return failed ? pid : close_parents_copies(pid, in, out, err, message, error_number);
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

// The start by fork and exec. The parent never waits for the child to reach
// its exec: a stop that meets the child before it (a Ctrl-Z of the whole
// group) leaves the parent free to stop as well. What fails in the child is
// written into a pipe that its exec closes, and read once the child has
// ended, under the name of the spawn call that the start stands for.

// A started program's pipe, until the program has been waited for.
struct start_report {
    pid_t pid;
    int fd;              // the read end
    const char* message; // what a failure is reported as
};

// The table's system_data: the pipes of the programs not yet waited for.
struct start_reports {
    int count;
    start_report* reports;
};

[[noreturn]] void fail_in_child(int report_fd) {
    const int error = errno;
    if (write(report_fd, &error, sizeof error) < 0) {
        // Nothing left to tell it by: the status alone says 127.
    }
    _exit(127);
}

// execve, with a program without a slash looked up in PATH when search is set,
// as posix_spawnp does: a directory that does not hold it is passed over, one
// that denies it noted, any other failure ends the search. Returns only on
// failure, with errno set.
void exec_program(const char* program, char* const* args, char* const* environment, bool search) {
    if (!search || std::strchr(program, '/') != nullptr) {
        execve(program, args, environment);
        return;
    }
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        path = "/bin:/usr/bin";
    const std::size_t length = std::strlen(program);
    bool denied = false;
    for (const char* dir = path;;) {
        const char* end = dir;
        while (*end != '\0' && *end != ':')
            ++end;
        const std::size_t dir_length = static_cast<std::size_t>(end - dir);
        char name[PATH_MAX];
        if (dir_length + 1 + length < sizeof name) {
            // An empty entry is the working directory.
            std::size_t at = 0;
            if (dir_length > 0) {
                std::memcpy(name, dir, dir_length);
                name[dir_length] = '/';
                at = dir_length + 1;
            }
            std::memcpy(name + at, program, length + 1);
            execve(name, args, environment);
            if (errno == EACCES)
                denied = true;
            else if (errno != ENOENT && errno != ENOTDIR)
                return;
        }
        if (*end == '\0')
            break;
        dir = end + 1;
    }
    errno = denied ? EACCES : ENOENT;
}

// In the forked child: the descriptor moves in the order the spawn's file
// actions make them, the pipeline's signal state, then the program.
[[noreturn]] void start_in_child(const pex_pipeline* pipeline, int stage_flags, const char* program,
                                 char* const* args, char* const* environment, int in, int out,
                                 int err, int close_in_child, int report_fd) {
    const int moves[][2] = {{in, 0}, {out, 1}, {err, 2}};
    for (const auto& move : moves)
        if (move[0] != move[1] && (dup2(move[0], move[1]) < 0 || close(move[0]) < 0))
            fail_in_child(report_fd);
    if (close_in_child >= 0)
        close(close_in_child);
    if ((stage_flags & PEX_ERR_TO_OUT) && dup2(1, 2) < 0)
        fail_in_child(report_fd);
    if (pipeline != nullptr && pipeline->child_default_signals != nullptr) {
        for (int sig = 1; sig <= SIGRTMAX; ++sig) {
            if (sigismember(pipeline->child_default_signals, sig) != 1)
                continue;
            struct sigaction action = {};
            action.sa_handler = SIG_DFL;
            sigemptyset(&action.sa_mask);
            sigaction(sig, &action, nullptr);
        }
    }
    if (pipeline != nullptr && pipeline->child_signal_mask != nullptr)
        sigprocmask(SIG_SETMASK, pipeline->child_signal_mask, nullptr);
    exec_program(program, args, environment != nullptr ? environment : environ,
                 (stage_flags & PEX_SEARCH_PATH) != 0);
    fail_in_child(report_fd);
}

// A pipe closed on exec, both ends above standard error, so that no move of
// the child's lands on them.
int make_report_pipe(int* fds) {
    int made[2];
    if (pipe(made) != 0)
        return -1;
    for (int end = 0; end < 2; ++end)
        fds[end] = fcntl(made[end], F_DUPFD_CLOEXEC, 3);
    const int saved = errno;
    close(made[0]);
    close(made[1]);
    if (fds[0] >= 0 && fds[1] >= 0)
        return 0;
    for (int end = 0; end < 2; ++end)
        if (fds[end] >= 0)
            close(fds[end]);
    errno = saved;
    return -1;
}

// Reads what the child wrote, once it has ended: 0 when it reached its exec
// (the pipe closed empty), else its error number.
int read_report(int fd) {
    int error = 0;
    ssize_t got;
    do
        got = read(fd, &error, sizeof error);
    while (got < 0 && errno == EINTR);
    close(fd);
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

void keep_report(pex_pipeline* pipeline, const start_report& report) {
    auto* kept = static_cast<start_reports*>(pipeline->system_data);
    if (kept == nullptr) {
        kept = static_cast<start_reports*>(calloc_or_die(1, sizeof(start_reports)));
        pipeline->system_data = kept;
    }
    kept->reports = static_cast<start_report*>(
        realloc_or_die(kept->reports, (kept->count + 1) * sizeof(start_report)));
    kept->reports[kept->count++] = report;
}

pid_t fork_spawn_program(pex_pipeline* pipeline, int stage_flags, const char* program,
                         char* const* args, char* const* environment, int in, int out, int err,
                         int close_in_child, const char** message, int* error_number) {
    *error_number = 0;
    const char* name = (stage_flags & PEX_SEARCH_PATH) ? "posix_spawnp" : "posix_spawn";
    int report[2];
    if (make_report_pipe(report) != 0) {
        *message = "pipe";
        *error_number = errno;
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0)
        start_in_child(pipeline, stage_flags, program, args, environment, in, out, err,
                       close_in_child, report[1]);
    const int saved = errno;
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        *message = name;
        *error_number = saved;
        return -1;
    }
    if (pipeline != nullptr) {
        keep_report(pipeline, {pid, report[0], name});
    } else if (const int error = read_report(report[0])) {
        // No record to keep it in: the start is waited for here.
        waitpid(pid, nullptr, 0);
        *message = name;
        *error_number = error;
        return -1;
    }
    return close_parents_copies(pid, in, out, err, message, error_number);
}

int fork_wait_program(pex_pipeline* pipeline, pid_t pid, int* status, pex_timing* timing,
                      int terminate_first, const char** message, int* error_number) {
    const int waited =
        posix_wait_program(pipeline, pid, status, timing, terminate_first, message, error_number);
    auto* kept = pipeline != nullptr ? static_cast<start_reports*>(pipeline->system_data) : nullptr;
    for (int i = 0; kept != nullptr && i < kept->count; ++i) {
        start_report& report = kept->reports[i];
        if (report.pid != pid || report.fd < 0)
            continue;
        const int error = waited == 0 ? read_report(report.fd) : (close(report.fd), 0);
        report.fd = -1;
        if (error != 0) {
            *message = report.message;
            *error_number = error;
            return -1;
        }
    }
    return waited;
}

void fork_release_system_data(pex_pipeline* pipeline) {
    auto* kept = static_cast<start_reports*>(pipeline->system_data);
    if (kept == nullptr)
        return;
    for (int i = 0; i < kept->count; ++i)
        if (kept->reports[i].fd >= 0)
            close(kept->reports[i].fd);
    std::free(kept->reports);
    std::free(kept);
    pipeline->system_data = nullptr;
}

} // namespace

// The entries are matched by position and must follow the member order of pex_ops. The two stream
// functions have the same signature, so swapping them would still compile.
const pex_ops pex_posix_ops = {
    posix_open_for_reading, posix_open_for_writing, posix_spawn_program,
    posix_close_descriptor, posix_wait_program,     posix_create_pipe,
    posix_read_stream,      posix_write_stream,     posix_release_system_data,
};

const pex_ops pex_fork_ops = {
    posix_open_for_reading, posix_open_for_writing, fork_spawn_program,
    posix_close_descriptor, fork_wait_program,      posix_create_pipe,
    posix_read_stream,      posix_write_stream,     fork_release_system_data,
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
