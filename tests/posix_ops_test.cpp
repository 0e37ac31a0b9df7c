// SPDX-License-Identifier: BSD-2-Clause
#include "pex/posix_ops.h"

#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zarn {
namespace {

using test::arg_list;
using test::open_fds;
using test::read_file;
using test::scoped_temp_dir;
using test::signal_state_text;
using test::split_nul;
using test::temps_left;
using test::write_file;

// The temporary files are made in a directory of this process alone, chosen
// before any test runs.
const auto* const registered =
    ::testing::AddGlobalTestEnvironment(test::new_private_temp_environment());

// sh -c script with element 0 "sh", the name these tests give pex to search
// for (test::sh gives the path /bin/sh).
arg_list sh_by_name(const std::string& script) {
    return arg_list({"sh", "-c", script});
}

// F_GETFD only reads the descriptor's flags, so the probe changes nothing; it fails for a number
// that names no open descriptor.
bool is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// Points one of our standard descriptors at a file for a while.
class redirected {
  public:
    // Flushing comes before the switch, so that text still buffered in stdio goes to the old
    // target and not into the file. The duplicate in saved_ keeps the original open once dup2 has
    // replaced fd.
    redirected(int fd, const std::string& file, int flags) : fd_(fd) {
        std::fflush(nullptr);
        saved_ = dup(fd);
        // O_CLOEXEC covers only this temporary number: dup2 makes the copy at fd without the flag,
        // so a program started meanwhile still inherits the standard descriptor.
        int opened = open(file.c_str(), flags | O_CLOEXEC, 0644);
        dup2(opened, fd);
        close(opened);
    }
    ~redirected() {
        // Flushed while fd_ still names the file, so that what was buffered during the redirection
        // lands there and not in the original stream.
        std::fflush(nullptr);
        dup2(saved_, fd_);
        close(saved_);
    }
    // A copy would restore fd_ and close saved_ a second time.
    redirected(const redirected&) = delete;
    redirected& operator=(const redirected&) = delete;

  private:
    int fd_;
    int saved_;
};

// Compares the open descriptors before and after each test, so a test has to close whatever it
// opens before its body ends. dir_ is built before SetUp and destroyed after TearDown, so both
// listings are taken while it exists.
class PexPosix : public ::testing::Test {
  protected:
    void SetUp() override { fds_before_ = open_fds(); }
    void TearDown() override {
        EXPECT_EQ(open_fds(), fds_before_) << "descriptors left open";
        EXPECT_EQ(temps_left(), std::vector<std::string>{}) << "temporary files left";
    }

    scoped_temp_dir dir_;
    std::vector<int> fds_before_;
};

TEST_F(PexPosix, RunOnceGivesTheRawWaitStatus) {
    struct status_case {
        const char* script;
        int flags;
        const char* program;
        int status;
    };
    // A wait status holds the exit code in bits 8 to 15, so exit 3 is 3 << 8 = 768, while an
    // ending by signal leaves the signal's number in the low bits. The third row gives a path and
    // so does without PEX_SEARCH_PATH.
    const status_case cases[] = {
        {"exit 0", PEX_FINAL_STAGE | PEX_SEARCH_PATH, "sh", 0},
        {"exit 3", PEX_FINAL_STAGE | PEX_SEARCH_PATH, "sh", 3 << 8},
        {"exit 3", PEX_FINAL_STAGE, "/bin/sh", 3 << 8},
        {"kill -TERM $$", PEX_FINAL_STAGE | PEX_SEARCH_PATH, "sh", SIGTERM},
    };
    for (const status_case& c : cases) {
        SCOPED_TRACE(c.script);
        arg_list args = sh_by_name(c.script);
        // Both start at -1, so that a 0 found afterwards was written by the call: the first row
        // expects status 0, and every row error number 0.
        int status = -1;
        int error_number = -1;
        EXPECT_EQ(pex_run_once(c.flags, c.program, args.get(), "zarn-sh", nullptr, nullptr, &status,
                               &error_number),
                  nullptr);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(error_number, 0);
    }
}

TEST_F(PexPosix, RunOnceSharesOurStandardStreams) {
    const std::string in = dir_.file("in");
    const std::string out = dir_.file("out");
    const std::string err = dir_.file("err");
    write_file(in, "input\n");
    // cat ties our standard input to our standard output, and the echo covers standard error, so
    // one script exercises all three streams.
    arg_list args = sh_by_name("cat; echo to-err >&2");
    int status = -1;
    int error_number = -1;
    const char* message;
    {
        // The redirections end with this block, ahead of the expectations, so that the files are
        // complete when read and a failure's text goes to the real output.
        redirected r0(0, in, O_RDONLY);
        redirected r1(1, out, O_WRONLY | O_CREAT | O_TRUNC);
        redirected r2(2, err, O_WRONLY | O_CREAT | O_TRUNC);
        message = pex_run_once(PEX_FINAL_STAGE | PEX_SEARCH_PATH, "sh", args.get(), "zarn-sh",
                               nullptr, nullptr, &status, &error_number);
    }
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(out), "input\n");
    EXPECT_EQ(read_file(err), "to-err\n");
}

// The check for the file is in TearDown: temps_left() must be empty there, although the output of
// this stage, not marked final, went to none of our streams.
TEST_F(PexPosix, RunOnceWithoutFinalStageLeavesNoFile) {
    arg_list args = sh_by_name("echo lost");
    int status = -1;
    int error_number;
    EXPECT_EQ(pex_run_once(PEX_SEARCH_PATH, "sh", args.get(), "zarn-sh", nullptr, nullptr, &status,
                           &error_number),
              nullptr);
    EXPECT_EQ(status, 0);
}

// A start that fails, and how: no program of that name in PATH, none at the
// path, a file without execute permission (made in dir).
struct start_case {
    int flags;
    std::string program;
    // The call that the message names follows the flags: posix_spawnp with PEX_SEARCH_PATH,
    // posix_spawn without it.
    const char* message;
    int error_number;
};
// Writes its data file into dir, so the directory must still exist when the cases are run. Mode
// 0644 has no execute bit at all, which makes exec fail with EACCES even for root.
std::vector<start_case> failed_start_cases(const scoped_temp_dir& dir) {
    const std::string not_executable = dir.file("data");
    write_file(not_executable, "not a program\n", 0644);
    return {
        {PEX_FINAL_STAGE | PEX_SEARCH_PATH, "zarn-no-such-program", "posix_spawnp", ENOENT},
        {PEX_FINAL_STAGE, dir.file("missing"), "posix_spawn", ENOENT},
        {PEX_FINAL_STAGE, not_executable, "posix_spawn", EACCES},
    };
}

// NoQemu_: a failed exec must be reported by posix_spawn; under qemu-user
// the emulated child exits with status 127 instead.
TEST_F(PexPosix, NoQemu_FailedStartIsReportedWithItsErrorNumber) {
    for (const start_case& c : failed_start_cases(dir_)) {
        SCOPED_TRACE(c.program);
        arg_list args({c.program});
        int status = 12345;
        int error_number = -1;
        EXPECT_STREQ(pex_run_once(c.flags, c.program.c_str(), args.get(), "zarn-x", nullptr,
                                  nullptr, &status, &error_number),
                     c.message);
        EXPECT_EQ(error_number, c.error_number);
        EXPECT_EQ(status, 12345) << "not written without a status";
    }
}

// NoQemu_: a failed exec must be reported by posix_spawn; under qemu-user
// the emulated child exits with status 127 instead.
TEST_F(PexPosix, NoQemu_SpawnClosesTheParentsCopiesOnlyWhenStarted) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    // Closed before the start: pipe() sets no close-on-exec, so the child would inherit this write
    // end and its cat would never meet the end of the input.
    close(fds[1]);
    const std::string out_name = dir_.file("out");
    const std::string err_name = dir_.file("err");
    auto open_out = [](const std::string& name) {
        return open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    };

    arg_list args = sh_by_name("cat; echo e >&2");
    const char* message = nullptr;
    int error_number = -1;
    int out = open_out(out_name);
    int err = open_out(err_name);
    // The table's function is called directly, with no pipeline. The -1 after the three streams
    // means that there is no further descriptor to close in the child.
    pid_t pid = pex_posix_ops.spawn_program(nullptr, PEX_SEARCH_PATH, "sh", args.get(), nullptr,
                                            fds[0], out, err, -1, &message, &error_number);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(error_number, 0);
    // Looked at before the wait, which shows that the start itself closes the parent's copies.
    EXPECT_FALSE(is_open(fds[0]));
    EXPECT_FALSE(is_open(out));
    EXPECT_FALSE(is_open(err));
    int status = -1;
    ASSERT_EQ(
        pex_posix_ops.wait_program(nullptr, pid, &status, nullptr, 0, &message, &error_number), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(out_name), "x");
    EXPECT_EQ(read_file(err_name), "e\n");

    // The second half repeats the call with a path that does not exist. The three descriptors are
    // opened anew, because the successful start has closed the earlier ones.
    int in = open(out_name.c_str(), O_RDONLY);
    out = open_out(out_name);
    err = open_out(err_name);
    pid = pex_posix_ops.spawn_program(nullptr, 0, "/nonexistent/sh", args.get(), nullptr, in, out,
                                      err, -1, &message, &error_number);
    EXPECT_EQ(pid, -1);
    EXPECT_STREQ(message, "posix_spawn");
    EXPECT_EQ(error_number, ENOENT);
    // After a failed start the descriptors still belong to the caller, so the test closes them
    // itself; TearDown would otherwise count them as left open.
    for (int fd : {in, out, err}) {
        EXPECT_TRUE(is_open(fd));
        close(fd);
    }
}

TEST_F(PexPosix, CloseInChildIsClosedOnlyInTheChild) {
    const std::string record = dir_.file("record");
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0); // inherited: no close-on-exec
    // The recording tool takes from RECORD_FILE where to write: its arguments, each ended by a
    // NUL, go to that file and its open descriptors to the same name with .fds added.
    arg_list env({"RECORD_FILE=" + record});
    arg_list args({ZARN_RECORD_TOOL_PATH, "one"});
    const char* message = nullptr;
    int error_number = -1;
    // 0, 1 and 2 hand the child our own standard streams. Unlike the files and the pipe end in the
    // test above, these must stay open in the parent, or TearDown would find the list of
    // descriptors changed.
    pid_t pid =
        pex_posix_ops.spawn_program(nullptr, 0, ZARN_RECORD_TOOL_PATH, args.get(), env.get(), 0, 1,
                                    2, pipe_fds[0], &message, &error_number);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(is_open(pipe_fds[0]));
    int status = -1;
    ASSERT_EQ(
        pex_posix_ops.wait_program(nullptr, pid, &status, nullptr, 0, &message, &error_number), 0);
    EXPECT_EQ(split_nul(read_file(record)),
              (std::vector<std::string>{ZARN_RECORD_TOOL_PATH, "one"}));
    std::string fds = read_file(record + ".fds");
    EXPECT_EQ(fds.find(std::to_string(pipe_fds[0]) + "\n"), std::string::npos) << fds;
    // The other pipe end is the control: it shows that the tool inherits such descriptors and
    // lists them, which gives the absence of the first one its meaning.
    EXPECT_NE(fds.find(std::to_string(pipe_fds[1]) + "\n"), std::string::npos) << fds;
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

// The times recorded are the program's own: it counts in the shell, so its
// user time is more than none and more than its system time.
TEST_F(PexPosix, WaitAfterTheProgramEnded) {
    arg_list args = sh_by_name("i=0; while [ $i -lt 100000 ]; do i=$((i + 1)); done; exit 4");
    const char* message = nullptr;
    int error_number = -1;
    pid_t pid = pex_posix_ops.spawn_program(nullptr, PEX_SEARCH_PATH, "sh", args.get(), nullptr, 0,
                                            1, 2, -1, &message, &error_number);
    ASSERT_GT(pid, 0);
    // Wait for the end without reaping, so that the signal comes too late.
    siginfo_t info;
    // WNOWAIT leaves the ended child to be collected, so wait_program below can still read its
    // status and times.
    ASSERT_EQ(waitid(P_PID, pid, &info, WEXITED | WNOWAIT), 0);
    int status = -1;
    // Starting at -1, outside the valid range, shows that the checks for 0 or more see values the
    // wait has written.
    pex_timing timing = {-1, -1, -1, -1};
    // The 1 asks for the program to be terminated first. A signal does nothing to a child that has
    // already ended, so the status stays that of exit 4, 4 << 8 = 1024, and not a signal's number.
    ASSERT_EQ(
        pex_posix_ops.wait_program(nullptr, pid, &status, &timing, 1, &message, &error_number), 0);
    EXPECT_EQ(status, 4 << 8);
    for (const std::int64_t usec : {timing.user_usec, timing.sys_usec}) {
        EXPECT_GE(usec, 0);
        EXPECT_LT(usec, 1000000);
    }
    EXPECT_GE(timing.sys_sec, 0);
    // Seconds and microseconds are joined before comparing, since the microseconds alone mislead:
    // 1 s and 100 us is 1000100 us, more than 0 s and 500000 us.
    EXPECT_GT(timing.user_sec * 1000000 + timing.user_usec,
              timing.sys_sec * 1000000 + timing.sys_usec);

    // Not our child (any longer).
    for (pex_timing* record : {&timing, static_cast<pex_timing*>(nullptr)}) {
        // The child has been reaped above, so both rounds, with and without a timing record, must
        // fail. Message and number are reset each time, so that the second round cannot pass on
        // what the first one wrote.
        message = nullptr;
        error_number = -1;
        EXPECT_EQ(
            pex_posix_ops.wait_program(nullptr, pid, &status, record, 0, &message, &error_number),
            -1);
        EXPECT_STREQ(message, "wait");
        EXPECT_EQ(error_number, ECHILD);
    }
}

TEST_F(PexPosix, WriteStreamKeepsTheDescriptorFromChildren) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::FILE* out = pex_posix_ops.write_stream(nullptr, fds[1], 0);
    ASSERT_NE(out, nullptr);
    // pipe() made the descriptor without close-on-exec, so write_stream has set the flag. A child
    // that inherited the write end would keep the reader from seeing the end of the data.
    EXPECT_EQ(fcntl(fds[1], F_GETFD), FD_CLOEXEC);
    std::fputs("through", out);
    // This also closes fds[1]. The fread below asks for 15 bytes and gets the 7 of "through"; it
    // returns only because the closed write end gives it an end of file.
    std::fclose(out);
    std::FILE* in = pex_posix_ops.read_stream(nullptr, fds[0], 0);
    ASSERT_NE(in, nullptr);
    char buffer[16] = {};
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer - 1, in), 7u);
    EXPECT_STREQ(buffer, "through");
    std::fclose(in);

    // A number just closed names no open descriptor, as nothing is opened in between, so no stream
    // can be made on it; the same holds for -1.
    int closed = dup(0);
    close(closed);
    EXPECT_EQ(pex_posix_ops.write_stream(nullptr, closed, 0), nullptr);
    EXPECT_EQ(pex_posix_ops.write_stream(nullptr, -1, 1), nullptr);
}

TEST_F(PexPosix, OpenTruncatesOrAppends) {
    const std::string name = dir_.file("file");
    write_file(name, "old\n");
    // The mode of a new file depends on the process's mask, so the mask is fixed for the 0644
    // expected below and put back once the file has been made.
    mode_t old_mask = umask(022);
    struct open_case {
        int append;
        std::string content;
    };
    // The order matters: appending needs the old line still there, and truncating then has two
    // lines to remove. The 4 bytes it leaves are what the read further down expects.
    for (const open_case& c : {open_case{1, "old\nnew\n"}, open_case{0, "new\n"}}) {
        int fd = pex_posix_ops.open_for_writing(nullptr, name.c_str(), 0, c.append);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(write(fd, "new\n", 4), 4);
        EXPECT_EQ(pex_posix_ops.close_descriptor(nullptr, fd), 0);
        EXPECT_EQ(read_file(name), c.content);
    }
    const std::string fresh = dir_.file("fresh");
    int fd = pex_posix_ops.open_for_writing(nullptr, fresh.c_str(), 1, 0);
    ASSERT_GE(fd, 0);
    close(fd);
    umask(old_mask);
    struct stat info;
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    fd = pex_posix_ops.open_for_reading(nullptr, name.c_str(), 0);
    ASSERT_GE(fd, 0);
    char buffer[8];
    EXPECT_EQ(read(fd, buffer, sizeof buffer), 4);
    EXPECT_EQ(write(fd, "x", 1), -1) << "read only";
    close(fd);
    // The refused write has set errno, so it is cleared to make sure that ENOENT comes from this
    // open.
    errno = 0;
    EXPECT_LT(pex_posix_ops.open_for_reading(nullptr, dir_.file("missing").c_str(), 0), 0);
    EXPECT_EQ(errno, ENOENT);
}

// The signal state a child starts with: the pipeline's mask and its signals
// set back to default, else ours as it is. Ours: SIGUSR2 blocked, SIGWINCH
// and SIGURG ignored.
// Both tables give the child the pipeline's signal state.
TEST_F(PexPosix, SpawnGivesTheChildThePipelinesSignalState) {
    const std::string record = dir_.file("record");
    sigset_t ours;
    sigemptyset(&ours);
    sigaddset(&ours, SIGUSR2);
    sigset_t saved_mask;
    // SIG_BLOCK adds SIGUSR2 to whatever is blocked already, and saved_mask keeps the earlier mask
    // for the end of the test.
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &ours, &saved_mask), 0);
    void (*saved_winch)(int) = signal(SIGWINCH, SIG_IGN);
    void (*saved_urg)(int) = signal(SIGURG, SIG_IGN);

    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGALRM);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGWINCH);
    const auto state = signal_state_text;
    struct signal_case {
        const char* what;
        const sigset_t* mask;
        const sigset_t* defaults;
        std::string state;
    };
    // The first list given to state() holds the ignored signals, the second the blocked ones. The
    // pipeline's mask replaces ours: with SIGALRM given, SIGUSR2 is no longer blocked. Resetting
    // SIGWINCH leaves SIGURG ignored, so signals not named keep their state.
    const signal_case cases[] = {
        {"inherited", nullptr, nullptr, state({SIGWINCH, SIGURG}, {SIGUSR2})},
        {"mask", &mask, nullptr, state({SIGWINCH, SIGURG}, {SIGALRM})},
        {"defaults", nullptr, &defaults, state({SIGURG}, {SIGUSR2})},
        {"both", &mask, &defaults, state({SIGURG}, {SIGALRM})},
    };
    for (const pex_ops* ops : {&pex_posix_ops, &pex_fork_ops}) {
        for (const signal_case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (ops == &pex_fork_ops ? ", fork" : ", spawn"));
            pex_pipeline pipeline = {};
            pipeline.child_signal_mask = c.mask;
            pipeline.child_default_signals = c.defaults;
            arg_list env({"RECORD_FILE=" + record});
            arg_list args({ZARN_RECORD_TOOL_PATH});
            const char* message = nullptr;
            int error_number = -1;
            pid_t pid = ops->spawn_program(&pipeline, 0, ZARN_RECORD_TOOL_PATH, args.get(),
                                           env.get(), 0, 1, 2, -1, &message, &error_number);
            ASSERT_GT(pid, 0) << message;
            int status = -1;
            ASSERT_EQ(
                ops->wait_program(&pipeline, pid, &status, nullptr, 0, &message, &error_number), 0);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(read_file(record + ".signals"), c.state);
            // This pipeline is a local variable that never goes through pex_release, so the
            // table's own release is called directly.
            ops->release_system_data(&pipeline);
        }
    }
    // Signal dispositions and the mask belong to the whole process, so they are put back here for
    // the tests that follow.
    signal(SIGURG, saved_urg);
    signal(SIGWINCH, saved_winch);
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
}

// The start by fork and exec reports what fails in the child once the child
// has been waited for, under the spawn call's name, with its error number:
// no program found in PATH, none at the path, one not executable, and a file
// that is not a program (never run by a shell instead, as posix_spawnp never
// does). The pipeline has started a program each time.
TEST_F(PexPosix, ForkStartReportsAFailedExecWhenItIsWaitedFor) {
    // The file has execute permission but no #! line, so exec gets past the permission check and
    // fails with ENOEXEC. execvp would hand such a file to a shell, and it would print "ran".
    const std::string not_a_program = dir_.file("text");
    write_file(not_a_program, "echo ran\n", 0755);
    std::vector<start_case> cases = failed_start_cases(dir_);
    // A name with a slash is not searched for in PATH, yet the message still follows the flag and
    // says posix_spawnp.
    cases.push_back(
        {PEX_FINAL_STAGE | PEX_SEARCH_PATH, dir_.file("missing"), "posix_spawnp", ENOENT});
    cases.push_back({PEX_FINAL_STAGE | PEX_SEARCH_PATH, not_a_program, "posix_spawnp", ENOEXEC});
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.program);
        pex_pipeline* pipeline = pex_create_with_ops(0, "zarn-x", nullptr, &pex_fork_ops);
        arg_list args({c.program});
        int error_number = -1;
        ASSERT_EQ(pex_add_stage(pipeline, c.flags, c.program.c_str(), args.get(), nullptr, nullptr,
                                &error_number),
                  nullptr);
        EXPECT_EQ(pipeline->program_count, 1);
        const char* message = nullptr;
        // Here 0 is the failure. The fork itself succeeded, so pex_add_stage returned no message,
        // and the child's exec error first shows in this call.
        EXPECT_EQ(pex_collect_status(pipeline, 0, &message, &error_number), 0);
        EXPECT_STREQ(message, c.message);
        EXPECT_EQ(error_number, c.error_number);
        pex_release(pipeline);
    }
}

// A program found in PATH and started by fork, its output moved to a file
// and its standard error after it, ends with its own status.
TEST_F(PexPosix, ForkStartSearchesPathAndMovesTheDescriptors) {
    const std::string out = dir_.file("out");
    pex_pipeline* pipeline = pex_create_with_ops(0, "zarn-x", nullptr, &pex_fork_ops);
    arg_list args = sh_by_name("echo o; echo e >&2; exit 3");
    int error_number = -1;
    ASSERT_EQ(pex_add_stage(pipeline, PEX_FINAL_STAGE | PEX_SEARCH_PATH | PEX_ERR_TO_OUT, "sh",
                            args.get(), out.c_str(), nullptr, &error_number),
              nullptr);
    int status = -1;
    ASSERT_EQ(pex_get_status(pipeline, 1, &status), 1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    // Both lines survive only if the two streams share one file offset: with separate plain opens
    // each would write at offset 0, and the second line would overwrite the first.
    EXPECT_EQ(read_file(out), "o\ne\n");
    pex_release(pipeline);
}

// This is the type that the language lets a signal handler write while the code it interrupts
// reads it.
volatile std::sig_atomic_t alarms = 0;

void count_alarm(int) {
    alarms = alarms + 1;
}

// A signal caught while waiting (no SA_RESTART, so the wait itself is
// interrupted) must not cost the status, with or without a timing record.
TEST_F(PexPosix, WaitIsRetriedWhenASignalInterruptsIt) {
    struct sigaction action = {};
    action.sa_handler = count_alarm;
    sigemptyset(&action.sa_mask);
    struct sigaction saved;
    ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);
    for (bool timed : {false, true}) {
        SCOPED_TRACE(timed ? "wait4" : "waitpid");
        arg_list args = sh_by_name("sleep 0.3; exit 5");
        const char* message = nullptr;
        int error_number = -1;
        pid_t pid = pex_posix_ops.spawn_program(nullptr, PEX_SEARCH_PATH, "sh", args.get(), nullptr,
                                                0, 1, 2, -1, &message, &error_number);
        ASSERT_GT(pid, 0);
        alarms = 0;
        // The second pair is the time to the first alarm, 50 ms; the first, the interval, is zero,
        // so it comes once. The program sleeps 300 ms, so the alarm falls inside the wait, which
        // then has to go on for about 250 ms.
        const itimerval soon = {{0, 0}, {0, 50000}};
        ASSERT_EQ(setitimer(ITIMER_REAL, &soon, nullptr), 0);
        int status = -1;
        pex_timing timing = {};
        EXPECT_EQ(pex_posix_ops.wait_program(nullptr, pid, &status, timed ? &timing : nullptr, 0,
                                             &message, &error_number),
                  0)
            << message << ": " << std::strerror(error_number);
        EXPECT_EQ(status, 5 << 8);
        EXPECT_EQ(alarms, 1) << "the alarm did not come during the wait";
        // A status still at -1 means that the wait delivered none, so the child is reaped here and
        // does not stay behind as a zombie.
        if (status == -1)
            waitpid(pid, &status, 0);
    }
    // Restored only after both rounds, since an alarm without a handler ends the process by
    // default.
    sigaction(SIGALRM, &saved, nullptr);
}

} // namespace
} // namespace zarn
