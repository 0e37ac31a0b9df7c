// SPDX-License-Identifier: BSD-2-Clause
// Signals seen through the built programs: the wrapper interrupted or killed
// while it expands, writes its response file or waits for the tool, with the
// signal sent to its process group or to it alone; signals ignored at start;
// the signal state the tool starts with; a tool that dies of a signal. After
// each run no temporary file and no tool process may be left, and the caller
// must see the end a direct call of the tool would have shown it.
#include "tests/program_fixture.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zarn::test {
namespace {

using strings = std::vector<std::string>;
using clock = std::chrono::steady_clock;

constexpr auto patience = std::chrono::seconds(20);

// Polls until ready() holds; false after the patience is used up.
bool wait_until(const std::function<bool()>& ready) {
    const auto deadline = clock::now() + patience;
    while (!ready()) {
        if (clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool process_gone(pid_t pid) {
    return kill(pid, 0) == -1 && errno == ESRCH;
}

// True once the child has ended; it is left to be reaped.
bool ended(pid_t pid) {
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Where the signal goes: the wrapper's process group (a terminal's Ctrl-C, a
// build tool stopping its jobs) or the wrapper alone (kill PID, timeout).
enum class target { group, wrapper };

const char* target_name(target t) {
    return t == target::group ? "group" : "wrapper";
}

// A signal and where it is sent.
struct sent_signal {
    int sig;
    target to;

    std::string what() const { return std::string(strsignal(sig)) + " to the " + target_name(to); }
};

class ProgramInterruptTest : public ProgramTest {
  protected:
    std::string file = temp.file("args");
    std::vector<pid_t> tools;

    void SetUp() override {
        ProgramTest::SetUp();
        write_file(file, "x.o\n");
    }

    // A tool left running would be a failure already; it must not outlive us.
    void TearDown() override {
        for (pid_t tool : tools)
            if (!process_gone(tool))
                kill(tool, SIGKILL);
    }

    // The wrapper in a process group of its own, without core files unless
    // options.before_exec allows them again.
    started_program start(const std::string& program, const strings& args,
                          run_options options = {}) {
        options = with_env(std::move(options));
        std::function<void()> more = options.before_exec;
        options.before_exec = [more] {
            setpgid(0, 0);
            rlimit core = {};
            getrlimit(RLIMIT_CORE, &core);
            core.rlim_cur = 0;
            setrlimit(RLIMIT_CORE, &core);
            if (more)
                more();
        };
        return start_program(tree.program(program), args, out_dir, options);
    }

    // The sleeping tool's id, once it sleeps; its parent must be the wrapper.
    pid_t wait_for_tool(const started_program& wrapper) {
        const std::string pid_file = record + ".pid";
        if (!wait_until([&] { return file_exists(pid_file) && !read_file(pid_file).empty(); }))
            return -1;
        const std::string ids = read_file(pid_file);
        const pid_t tool = std::stoi(ids);
        tools.push_back(tool);
        EXPECT_EQ(std::stoi(ids.substr(ids.find(' ') + 1)), wrapper.pid);
        return tool;
    }

    void expect_passed_on(int sig);

    // How many signals the tool has caught with RECORD_TRAP so far.
    int trapped_count() const {
        const std::string text = read_file(record + ".trapped");
        // Read while being written, it may be empty.
        return text.empty() || text.back() != '\n' ? 0 : std::stoi(text);
    }

    void send(target t, const started_program& wrapper, int sig) const {
        ASSERT_EQ(kill(t == target::group ? -wrapper.pid : wrapper.pid, sig), 0);
    }

    // What every interrupted run must show: death by sig, nothing said,
    // nothing left.
    void expect_ended_by(const run_result& result, int sig) const {
        EXPECT_EQ(result.term_signal, sig) << "exit status " << result.exit_code;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(temp_files(), strings{});
        for (pid_t tool : tools)
            EXPECT_TRUE(process_gone(tool)) << "tool " << tool << " left running";
    }
};

// Signals from outside whose default action ends a process: those of an
// interruption, a time or size limit and a write into a closed pipe, the two
// left to programs, the system's own where it has them, and real-time signals
// at the low end of the range the C library leaves to programs (the highest,
// SIGRTMAX, has a case of its own). Not a program's own faults, nor SIGKILL.
std::vector<int> passed_on_signals() {
    std::vector<int> signals = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGXFSZ,
                                SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};
#ifdef SIGPOLL
    signals.push_back(SIGPOLL);
#endif
#ifdef SIGPWR
    signals.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
    signals.insert(signals.end(), {SIGRTMIN, SIGRTMIN + 1});
    return signals;
}

// The tool sleeps; the signal reaches the wrapper alone or its whole group,
// with and without a response file. The wrapper must pass it on, wait for the
// tool, remove the file and end by the same signal.
void ProgramInterruptTest::expect_passed_on(int sig) {
    for (target t : {target::group, target::wrapper}) {
        for (bool with_file : {true, false}) {
            SCOPED_TRACE((sent_signal{sig, t}.what()) +
                         (with_file ? ", response file" : ", no response file"));
            // Woken by a signal no case sends, so that SIGUSR1 can end it.
            started_program wrapper =
                start("zarn-nm", {with_file ? "@" + file : "x.o"},
                      {.env = {{"RECORD_SLEEP", "60"}, {"RECORD_WAKE", std::to_string(SIGWINCH)}}});
            const pid_t tool = wait_for_tool(wrapper);
            ASSERT_GT(tool, 0) << "the tool never started: " << finish_program(wrapper).err;
            EXPECT_EQ(temp_files().size(), with_file ? 1u : 0u);
            // Neither the block around its start nor our handlers reach the tool.
            EXPECT_EQ(read_file(record + ".signals"), signal_state_text({}, {}));
            send(t, wrapper, sig);
            if (!wait_until([&] { return ended(wrapper.pid); })) {
                ADD_FAILURE() << "the signal never reached the tool";
                kill(tool, SIGKILL);
            }
            expect_ended_by(finish_program(wrapper), sig);
            // What a failed case left must not fail the next.
            for (const std::string& name : temp_files())
                unlink((tmpdir + "/" + name).c_str());
        }
    }
}

TEST_F(ProgramInterruptTest, SignalWhileTheToolRunsEndsBothAndLeavesNothing) {
    for (int sig : passed_on_signals())
        expect_passed_on(sig);
}

// NoQemu_: qemu-user maps each signal of the program it runs to one of the
// host's and keeps host real-time signals of its own, so that the highest
// real-time signals have none: sent to an emulated program, they never arrive.
TEST_F(ProgramInterruptTest, NoQemu_HighestRealTimeSignalIsPassedOn) {
    expect_passed_on(SIGRTMAX);
}

// A program's own faults are not caught: sent from outside, each ends the
// wrapper where it is, at once, as it would end it from inside. It does not
// wait for the tool, which has not been sent it and runs on (and is then
// killed here, its response file left as SIGKILL leaves it). Under
// AddressSanitizer the runtime catches SIGSEGV, SIGBUS and SIGFPE itself.
TEST_F(ProgramInterruptTest, OwnFaultSignalsEndTheWrapperWithoutWaiting) {
#ifdef ZARN_TEST_ASAN
    const int faults[] = {SIGILL, SIGTRAP, SIGSYS, SIGABRT};
#else
    const int faults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};
#endif
    for (int sig : faults) {
        SCOPED_TRACE(strsignal(sig));
        started_program wrapper = start("zarn-nm", {"@" + file}, {.env = {{"RECORD_SLEEP", "60"}}});
        const pid_t tool = wait_for_tool(wrapper);
        ASSERT_GT(tool, 0) << "the tool never started: " << finish_program(wrapper).err;
        send(target::wrapper, wrapper, sig);
        EXPECT_TRUE(wait_until([&] { return ended(wrapper.pid); }))
            << "the wrapper waits for the tool";
        EXPECT_FALSE(process_gone(tool)) << "the signal reached the tool";
        kill(tool, SIGKILL);
        const run_result result = finish_program(wrapper);
        EXPECT_EQ(result.term_signal, sig)
            << "exit status " << result.exit_code << ": " << result.err;
        for (const std::string& name : temp_files())
            unlink((tmpdir + "/" + name).c_str());
    }
}

// Two FIFOs: opening a writer for the first lets the wrapper go on to the
// second, in whose open it waits, still expanding. A signal then ends it at
// once: no file has been made, no tool started.
TEST_F(ProgramInterruptTest, SignalWhileExpandingEndsTheWrapperAtOnce) {
    const sent_signal cases[] = {{SIGINT, target::group},
                                 {SIGTERM, target::wrapper},
                                 {SIGHUP, target::group},
                                 {SIGQUIT, target::wrapper}};
    for (const sent_signal& c : cases) {
        SCOPED_TRACE(c.what());
        const std::string first = temp.file("first-fifo");
        const std::string second = temp.file("second-fifo");
        unlink(first.c_str());
        unlink(second.c_str());
        ASSERT_EQ(mkfifo(first.c_str(), 0666), 0);
        ASSERT_EQ(mkfifo(second.c_str(), 0666), 0);
        started_program wrapper = start("zarn-nm", {"@" + first, "@" + second, "@" + file});
        int first_fd = -1;
        ASSERT_TRUE(wait_until([&] {
            first_fd = open(first.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return first_fd >= 0;
        })) << "the wrapper never opened the first FIFO";
        send(c.to, wrapper, c.sig);
        if (!wait_until([&] { return ended(wrapper.pid); })) {
            ADD_FAILURE() << "the signal did not end the wrapper";
            // Let it go on, so that it can be reaped.
            close(open(second.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        }
        close(first_fd);
        expect_ended_by(finish_program(wrapper), c.sig);
        EXPECT_FALSE(tool_ran());
    }
}

// A response file of some 30 MB takes the wrapper a while to write: the
// signal comes as soon as the file exists, and the tool must never start. A
// test process held up for the whole write would send it too late; such a
// run still has to leave nothing behind, and is tried again (three times).
TEST_F(ProgramInterruptTest, SignalWhileWritingTheResponseFileRemovesIt) {
    std::string text;
    for (int i = 0; text.size() < (30u << 20); ++i)
        text += "build/objects/module" + std::to_string(i % 1000) + "/unit_" + std::to_string(i) +
                ".o\n";
    const std::string big = temp.file("big");
    write_file(big, text);
    const sent_signal cases[] = {{SIGINT, target::group}, {SIGTERM, target::wrapper}};
    for (const sent_signal& c : cases) {
        SCOPED_TRACE(c.what());
        bool in_time = false;
        for (int attempt = 0; attempt < 3 && !in_time; ++attempt) {
            started_program wrapper = start("zarn-nm", {"@" + big});
            ASSERT_TRUE(wait_until([&] { return !temp_files().empty() || ended(wrapper.pid); }));
            send(c.to, wrapper, c.sig);
            expect_ended_by(finish_program(wrapper), c.sig);
            in_time = !tool_ran();
        }
        EXPECT_TRUE(in_time) << "the signal came after the tool's start, three times";
    }
}

// A file-size limit raises SIGXFSZ in the write itself. Not ignored, it ends
// the wrapper once the partial file is gone, before the tool, without a word;
// what fits in the stream's buffer fails only when the file is closed.
TEST_F(ProgramInterruptTest, FileSizeLimitWhileWritingEndsBySignalXfsz) {
    std::string many;
    for (int i = 0; i < 50000; ++i)
        many += "x.o\n";
    for (const std::string& text : {std::string("x.o\n"), many}) {
        SCOPED_TRACE(std::to_string(text.size()) + " bytes");
        write_file(file, text);
        // Through pipes: a message written to a file would raise SIGXFSZ too.
        const run_result result =
            run_program(tree.program("zarn-nm"), {"@" + file}, with_env({.before_exec = [] {
                            const rlimit none = {0, 0};
                            setrlimit(RLIMIT_CORE, &none);
                            setrlimit(RLIMIT_FSIZE, &none);
                        }}));
        expect_ended_by(result, SIGXFSZ);
        EXPECT_FALSE(tool_ran());
    }
}

// A signal ignored at start (a background job, nohup) stays ignored by the
// wrapper and the tool: it changes nothing, and the tool's own end decides.
// NoQemu_: a signal ignored when the wrapper starts must stay ignored in the
// tool; qemu-user catches it itself, so the kernel resets it for the tool.
TEST_F(ProgramInterruptTest, NoQemu_SignalIgnoredAtStartStaysIgnored) {
    const sent_signal cases[] = {{SIGINT, target::group},     {SIGQUIT, target::group},
                                 {SIGHUP, target::wrapper},   {SIGPIPE, target::wrapper},
                                 {SIGALRM, target::group},    {SIGUSR2, target::wrapper},
                                 {SIGRTMIN, target::wrapper}, {SIGRTMAX, target::group}};
    for (const sent_signal& c : cases) {
        SCOPED_TRACE(c.what());
        const int sig = c.sig;
        started_program wrapper = start("zarn-nm", {"@" + file},
                                        {.env = {{"RECORD_SLEEP", "60"}, {"RECORD_EXIT", "5"}},
                                         .before_exec = [sig] { signal(sig, SIG_IGN); }});
        const pid_t tool = wait_for_tool(wrapper);
        ASSERT_GT(tool, 0) << finish_program(wrapper).err;
        EXPECT_EQ(read_file(record + ".signals"), signal_state_text({sig}, {}));
        send(c.to, wrapper, sig);
        // Sent after the signal, so it comes after any effect the signal has.
        ASSERT_EQ(kill(tool, SIGUSR1), 0);
        const run_result result = finish_program(wrapper);
        EXPECT_EQ(result.exit_code, 5) << "ended by signal " << result.term_signal;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(temp_files(), strings{});
    }
}

// A parent that ignores SIGCHLD would make the tool's status impossible to
// collect; the wrapper sets it back to default and passes the status on. The
// rest of the caller's signal state reaches the tool as it was: an ignored
// SIGUSR2, a blocked SIGWINCH and even a blocked SIGINT.
// NoQemu_: a signal ignored when the wrapper starts must stay ignored in the
// tool; qemu-user catches it itself, so the kernel resets it for the tool.
TEST_F(ProgramInterruptTest, NoQemu_ToolStartsWithTheCallersSignalState) {
    for (bool with_file : {true, false}) {
        SCOPED_TRACE(with_file ? "response file" : "no response file");
        started_program wrapper = start("zarn-ar", {with_file ? "@" + file : "t"},
                                        {.env = {{"RECORD_EXIT", "7"}}, .before_exec = [] {
                                             signal(SIGCHLD, SIG_IGN);
                                             signal(SIGUSR2, SIG_IGN);
                                             sigset_t mask;
                                             sigemptyset(&mask);
                                             sigaddset(&mask, SIGWINCH);
                                             sigaddset(&mask, SIGINT);
                                             sigprocmask(SIG_SETMASK, &mask, nullptr);
                                         }});
        const run_result result = finish_program(wrapper);
        EXPECT_EQ(result.exit_code, 7);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(record + ".signals"), signal_state_text({SIGUSR2}, {SIGINT, SIGWINCH}));
        EXPECT_EQ(temp_files(), strings{});
    }
}

// A tool that survives what the wrapper passes on decides how the call ends,
// as it would alone: one that catches SIGINT and exits with 0 or 7 makes the
// wrapper exit so, silently; one that ignores SIGINT and then dies of SIGTERM
// ends it by SIGTERM. Each signal reaches a catching tool once it has taken
// the one before: of two sent to the wrapper alone, both must come through,
// though the first one interrupts the wrapper's wait for the tool.
TEST_F(ProgramInterruptTest, ToolThatOutlivesTheSignalDecidesTheEnd) {
    struct outlive_case {
        const char* what;
        std::map<std::string, std::optional<std::string>> env; // the tool's ways
        target to;
        std::vector<int> sent;
        int exit_code;   // -1: ended by a signal
        int term_signal; // 0: exited
    };
    const std::string sigint = std::to_string(SIGINT);
    const std::string sigterm = std::to_string(SIGTERM);
    const outlive_case cases[] = {
        {"catches SIGINT, exits 0", {{"RECORD_TRAP", sigint}}, target::group, {SIGINT}, 0, 0},
        {"catches SIGINT, exits 0", {{"RECORD_TRAP", sigint}}, target::wrapper, {SIGINT}, 0, 0},
        {"catches SIGINT, exits 7",
         {{"RECORD_TRAP", sigint}, {"RECORD_EXIT", "7"}},
         target::group,
         {SIGINT},
         7,
         0},
        {"catches SIGINT, exits 7",
         {{"RECORD_TRAP", sigint}, {"RECORD_EXIT", "7"}},
         target::wrapper,
         {SIGINT},
         7,
         0},
        {"catches SIGTERM twice, exits 3",
         {{"RECORD_TRAP", sigterm}, {"RECORD_EXIT", "3"}},
         target::wrapper,
         {SIGTERM, SIGTERM},
         3,
         0},
        {"ignores SIGINT, dies of SIGTERM",
         {{"RECORD_IGNORE", sigint}},
         target::group,
         {SIGINT, SIGTERM},
         -1,
         SIGTERM},
        {"ignores SIGINT, dies of SIGTERM",
         {{"RECORD_IGNORE", sigint}},
         target::wrapper,
         {SIGINT, SIGTERM},
         -1,
         SIGTERM},
    };
    for (const outlive_case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", sent to the " + target_name(c.to));
        run_options options = {.env = c.env};
        options.env.emplace("RECORD_SLEEP", "60");
        started_program wrapper = start("zarn-nm", {"@" + file}, options);
        const pid_t tool = wait_for_tool(wrapper);
        ASSERT_GT(tool, 0) << "the tool never started: " << finish_program(wrapper).err;
        const bool trapping = c.env.count("RECORD_TRAP") != 0;
        int taken = 0;
        for (int sig : c.sent) {
            send(c.to, wrapper, sig);
            if (!trapping)
                continue;
            ++taken;
            // Sent to the group, it reaches the tool twice, or once when the
            // two copies meet.
            if (!wait_until([&] { return trapped_count() >= taken; }))
                ADD_FAILURE() << "the tool took " << trapped_count() << " of " << taken;
        }
        if (trapping) {
            if (c.to == target::wrapper) {
                EXPECT_EQ(trapped_count(), taken);
            }
            ASSERT_EQ(kill(tool, SIGUSR1), 0);
        }
        if (!wait_until([&] { return ended(wrapper.pid); })) {
            ADD_FAILURE() << "the wrapper did not end with the tool";
            kill(tool, SIGKILL);
        }
        const run_result result = finish_program(wrapper);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.term_signal, c.term_signal);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(temp_files(), strings{});
        EXPECT_TRUE(process_gone(tool));
    }
}

// Where the caller allows core files, the wrapper that ends by SIGQUIT after
// the tool leaves none of its own in the caller's directory: the tool's core
// is the one that matters (this tool never dumps one). Shown only where the
// system writes a core by a plain name into the working directory, and
// checked first with a shell that dies of SIGQUIT there.
TEST_F(ProgramInterruptTest, EndBySigquitLeavesNoCoreOfItsOwn) {
    const std::string pattern = read_file("/proc/sys/kernel/core_pattern");
    if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos)
        GTEST_SKIP() << "cores do not go to the working directory: core_pattern " << pattern;
    rlimit core = {};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
    if (core.rlim_max != RLIM_INFINITY && core.rlim_max < (64u << 20))
        GTEST_SKIP() << "core files are not allowed: hard limit " << core.rlim_max;
    const std::string caller = temp.file("caller");
    make_dirs(caller);
    const auto allow_cores = [] {
        rlimit any = {};
        getrlimit(RLIMIT_CORE, &any);
        any.rlim_cur = any.rlim_max;
        setrlimit(RLIMIT_CORE, &any);
    };
    const run_result shell = run_program("/bin/sh", {"-c", "kill -QUIT $$"},
                                         {.cwd = caller, .before_exec = allow_cores});
    ASSERT_EQ(shell.term_signal, SIGQUIT);
    if (list_dir(caller).empty())
        GTEST_SKIP() << "the system wrote no core for a shell ended by SIGQUIT";

    for (target t : {target::group, target::wrapper}) {
        SCOPED_TRACE((sent_signal{SIGQUIT, t}.what()));
        for (const std::string& name : list_dir(caller))
            unlink((caller + "/" + name).c_str());
        started_program wrapper =
            start("zarn-nm", {"@" + file},
                  {.env = {{"RECORD_SLEEP", "60"}}, .cwd = caller, .before_exec = allow_cores});
        const pid_t tool = wait_for_tool(wrapper);
        ASSERT_GT(tool, 0) << "the tool never started: " << finish_program(wrapper).err;
        send(t, wrapper, SIGQUIT);
        if (!wait_until([&] { return ended(wrapper.pid); })) {
            ADD_FAILURE() << "the signal never reached the tool";
            kill(tool, SIGKILL);
        }
        expect_ended_by(finish_program(wrapper), SIGQUIT);
        EXPECT_EQ(list_dir(caller), strings{});
    }
}

// The tool dies of a signal the wrapper never received. SIGPIPE, how a
// pipeline's reader stops a writer, ends the wrapper the same way and
// silently; any other is reported with status 1. With standard error a pipe
// nobody reads, the report itself raises SIGPIPE: the response file must be
// gone before it is written.
TEST_F(ProgramInterruptTest, ToolEndedBySignalItselfKeepsItsReport) {
    const std::string found = tree.found_tool_path("nm");
    auto report = [&found](int sig) {
        return found + " terminated with signal " + std::to_string(sig) + " [" + strsignal(sig) +
               "]";
    };
    struct death_case {
        const char* what;
        std::map<std::string, std::optional<std::string>> env;
        bool stderr_closed;
        int term_signal;     // 0: exits with 1
        std::string message; // without its line feed
    };
    const death_case cases[] = {
        {"SIGPIPE", {{"RECORD_SIGNAL", "13"}}, false, SIGPIPE, ""},
        {"SIGPIPE, standard error closed", {{"RECORD_SIGNAL", "13"}}, true, SIGPIPE, ""},
        {"SIGSEGV", {{"RECORD_SIGNAL", "11"}}, false, 0, report(SIGSEGV)},
        {"SIGINT", {{"RECORD_SIGNAL", "2"}}, false, 0, report(SIGINT)},
        {"SIGTERM", {{"RECORD_SIGNAL", "15"}}, false, 0, report(SIGTERM)},
        {"SIGSEGV, standard error closed", {{"RECORD_SIGNAL", "11"}}, true, SIGPIPE, ""},
    };
    for (const death_case& c : cases) {
        SCOPED_TRACE(c.what);
        started_program wrapper = start(
            "zarn-nm", {"@" + file},
            {.env = c.env,
             .before_exec = c.stderr_closed ? close_reader_of_stderr : std::function<void()>{}});
        const run_result result = finish_program(wrapper);
        EXPECT_EQ(result.term_signal, c.term_signal);
        EXPECT_EQ(result.exit_code, c.term_signal == 0 ? 1 : -1);
        if (c.message.empty())
            EXPECT_EQ(result.err, "");
        else
            EXPECT_TRUE(result.err == c.message + "\n" ||
                        result.err == c.message + ", core dumped\n")
                << result.err;
        EXPECT_TRUE(tool_ran());
        EXPECT_EQ(temp_files(), strings{});
    }
}

// A tool that cannot be started is reported; when that report meets a closed
// pipe, the response file is gone already and the wrapper ends by SIGPIPE.
// NoQemu_: a failed exec must be reported by posix_spawn; under qemu-user
// the emulated child exits with status 127 instead.
TEST_F(ProgramInterruptTest, NoQemu_FailedStartReportedIntoAClosedPipe) {
    write_file(tree.tool_dir + "/nm", "not a program\n", 0755);
    started_program wrapper =
        start("zarn-nm", {"@" + file}, {.before_exec = close_reader_of_stderr});
    expect_ended_by(finish_program(wrapper), SIGPIPE);
}

} // namespace
} // namespace zarn::test
