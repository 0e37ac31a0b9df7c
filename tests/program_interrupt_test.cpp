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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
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

// The signal that stopped the child, once it stops, with its stop report
// taken; 0 when it ended instead (left to be reaped) or never stopped.
int stop_signal_of(pid_t pid) {
    siginfo_t info = {};
    const bool changed = wait_until([&] {
        info = {};
        return waitid(P_PID, static_cast<id_t>(pid), &info,
                      WSTOPPED | WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid;
    });
    if (!changed || info.si_code != CLD_STOPPED)
        return 0;
    waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG);
    return info.si_status;
}

// The state letter of a process in /proc (R, S, T, Z ...), or 0 when gone.
char process_state(pid_t pid) {
    const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = text.rfind(')');
    return end == std::string::npos || end + 2 >= text.size() ? 0 : text[end + 2];
}

// A pseudo-terminal whose master side the test holds: it types into it and
// reads what the programs on it write, as a terminal emulator does.
class pseudo_terminal {
  public:
    pseudo_terminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
            ptsname(master_) == nullptr)
            throw std::runtime_error("no pseudo-terminal");
        slave_ = ptsname(master_);
    }
    ~pseudo_terminal() { hang_up(); }
    pseudo_terminal(const pseudo_terminal&) = delete;
    pseudo_terminal& operator=(const pseudo_terminal&) = delete;

    // For before_exec: a session of its own, with this terminal as its
    // controlling terminal and its standard streams.
    std::function<void()> controlled() const {
        return [slave = slave_] {
            setsid();
            const int fd = open(slave.c_str(), O_RDWR);
            if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0)
                _exit(125);
            for (int stream = 0; stream < 3; ++stream)
                dup2(fd, stream);
            if (fd > 2)
                close(fd);
        };
    }

    // As if typed: control characters included.
    void type(std::string_view text) const {
        ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Reads until text appears after what the previous call found; false
    // after the patience.
    bool expect(const std::string& text) {
        const auto deadline = clock::now() + patience;
        for (;;) {
            const std::size_t found = output_.find(text, seen_);
            if (found != std::string::npos) {
                seen_ = found + text.size();
                return true;
            }
            if (clock::now() > deadline || master_ < 0)
                return false;
            pollfd ready = {master_, POLLIN, 0};
            if (poll(&ready, 1, 100) > 0) {
                char buffer[4096];
                const ssize_t got = read(master_, buffer, sizeof buffer);
                if (got > 0)
                    output_.append(buffer, static_cast<std::size_t>(got));
                else if (got < 0 && errno != EINTR && errno != EAGAIN)
                    return false;
            }
        }
    }

    const std::string& output() const { return output_; }

    // Closes the master side: the session's leader is sent SIGHUP.
    void hang_up() {
        if (master_ >= 0)
            close(master_);
        master_ = -1;
    }

  private:
    int master_ = -1;
    std::string slave_;
    std::string output_;
    std::size_t seen_ = 0;
};

// Whether the process sleeps in a wait for a child, as /proc tells.
bool waits_for_a_child(pid_t pid) {
    return read_file("/proc/" + std::to_string(pid) + "/wchan") == "do_wait";
}

// The value of a line of /proc/PID/status ("SigPnd" ...), or "".
std::string status_field(pid_t pid, const std::string& name) {
    const std::string text = read_file("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = text.find("\n" + name + ":\t");
    if (at == std::string::npos)
        return "";
    const std::size_t from = at + name.size() + 3;
    return text.substr(from, text.find('\n', from) - from);
}

// Whether the wrapper sleeps in its one wait with no signal pending: it has
// acted on everything sent to it so far.
bool waits_in_its_wait(pid_t pid) {
    const std::string none = "0000000000000000";
    return read_file("/proc/" + std::to_string(pid) + "/wchan") == "do_sys_poll" &&
           status_field(pid, "SigPnd") == none && status_field(pid, "ShdPnd") == none;
}

// Whether the child, stopped since, has been continued: its report is taken.
bool continued_since_stopped(pid_t pid) {
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WCONTINUED | WNOHANG) == 0 &&
           info.si_pid == pid;
}

// Whether the child stands stopped, its report left.
bool stands_stopped(pid_t pid) {
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// A few processes that keep every core busy for as long as they live, so that
// the programs are preempted at any point.
class busy_loops {
  public:
    explicit busy_loops(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long spins = 0;
                for (;;)
                    spins = spins + 1;
            }
            if (pid > 0)
                pids_.push_back(pid);
        }
    }
    ~busy_loops() {
        for (pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    busy_loops(const busy_loops&) = delete;
    busy_loops& operator=(const busy_loops&) = delete;

  private:
    std::vector<pid_t> pids_;
};

// Where the signal goes: the wrapper's process group (a terminal's Ctrl-C, a
// build tool stopping its jobs) or the wrapper alone (kill PID, timeout).
enum class target { group, wrapper };

const char* target_name(target t) {
    return t == target::group ? "group" : "wrapper";
}

// Some 30 MB of object paths, one a line: a response file that takes the
// wrapper a while to write.
std::string big_argument_text() {
    std::string text;
    for (int i = 0; text.size() < (30u << 20); ++i)
        text += "build/objects/module" + std::to_string(i % 1000) + "/unit_" + std::to_string(i) +
                ".o\n";
    return text;
}

// The wrapper's line for a tool that died of sig, without its line feed.
std::string signal_report(const std::string& tool_path, int sig) {
    return tool_path + " terminated with signal " + std::to_string(sig) + " [" + strsignal(sig) +
           "]";
}

// Standard error as it must be: empty for an empty message, else the
// message's line, with or without a core dumped.
void expect_report(const std::string& err, const std::string& message) {
    if (message.empty())
        EXPECT_EQ(err, "");
    else
        EXPECT_TRUE(err == message + "\n" || err == message + ", core dumped\n") << err;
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
        pid_t parent = -1;
        const pid_t tool = wait_for_sleeping_tool(&parent);
        if (tool > 0) {
            EXPECT_EQ(parent, wrapper.pid);
        }
        return tool;
    }

    // The sleeping tool's id and its parent's, once it sleeps; -1 after the
    // patience. The file is written anew by each run.
    pid_t wait_for_sleeping_tool(pid_t* parent) {
        const std::string pid_file = record + ".pid";
        if (!wait_until([&] {
                const std::string ids = file_exists(pid_file) ? read_file(pid_file) : "";
                return !ids.empty() && ids.back() == '\n';
            }))
            return -1;
        const std::string ids = read_file(pid_file);
        const pid_t tool = std::stoi(ids);
        tools.push_back(tool);
        *parent = std::stoi(ids.substr(ids.find(' ') + 1));
        return tool;
    }

    // A program (a path) started as the leader of a session of its own whose
    // controlling terminal and standard streams are terminal's, without core
    // files.
    started_program start_on(const pseudo_terminal& terminal, const std::string& program,
                             const strings& args, run_options options = {}) {
        options = with_env(std::move(options));
        options.before_exec = [controlled = terminal.controlled(), more = options.before_exec] {
            controlled();
            const rlimit none = {0, 0};
            setrlimit(RLIMIT_CORE, &none);
            if (more)
                more();
        };
        return start_program(program, args, out_dir, options);
    }

    void expect_passed_on(int sig);
    started_program start_sleeping(std::map<std::string, std::optional<std::string>> env,
                                   std::function<void()> before_exec = {});
    void expect_woken_ends_with_5(const started_program& wrapper, pid_t tool);
    void expect_settled(const started_program& wrapper, pid_t tool);
    void race_stop_and_continue(target continue_to);
    void expect_job_control(const std::string& shell_path, bool direct);
    struct scheduled_end run_schedule(const started_program& call, pid_t tool,
                                      const std::vector<struct schedule_step>& steps,
                                      const std::function<bool()>& settled);
    void expect_sibling_survives(const std::vector<int>& signals);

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

void ProgramInterruptTest::expect_sibling_survives(const std::vector<int>& signals) {
    const std::string big = temp.file("big");
    write_file(big, big_argument_text());
    const std::string sibling_dir = temp.file("sibling");
    make_dirs(sibling_dir);
    for (int sig : signals) {
        for (bool while_writing : {true, false}) {
            SCOPED_TRACE(std::string(strsignal(sig)) +
                         (while_writing ? ", while writing" : ", while waiting"));
            // It leads the group, every signal at its default.
            started_program sibling =
                start_program("/bin/sleep", {"60"}, sibling_dir, {.before_exec = [] {
                                  setpgid(0, 0);
                                  for (int s = 1; s <= SIGRTMAX; ++s)
                                      signal(s, SIG_DFL);
                                  sigset_t none;
                                  sigemptyset(&none);
                                  sigprocmask(SIG_SETMASK, &none, nullptr);
                              }});
            const pid_t group = sibling.pid;
            ASSERT_TRUE(wait_until([&] { return getpgid(group) == group; }));
            const run_options joins = {.before_exec = [group] { setpgid(0, group); }};
            bool in_time = !while_writing;
            for (int attempt = 0; attempt < 3 && !in_time; ++attempt) {
                started_program wrapper = start("zarn-nm", {"@" + big}, joins);
                ASSERT_TRUE(
                    wait_until([&] { return !temp_files().empty() || ended(wrapper.pid); }));
                send(target::wrapper, wrapper, sig);
                expect_ended_by(finish_program(wrapper), sig);
                in_time = !tool_ran();
            }
            EXPECT_TRUE(in_time) << "the signal came after the tool's start, three times";
            if (!while_writing) {
                run_options options = joins;
                options.env = {{"RECORD_SLEEP", "60"}, {"RECORD_WAKE", std::to_string(SIGWINCH)}};
                started_program wrapper = start("zarn-nm", {"@" + file}, options);
                const pid_t tool = wait_for_tool(wrapper);
                ASSERT_GT(tool, 0) << "the tool never started: " << finish_program(wrapper).err;
                EXPECT_EQ(getpgid(tool), group);
                send(target::wrapper, wrapper, sig);
                if (!wait_until([&] { return ended(wrapper.pid); })) {
                    ADD_FAILURE() << "the signal never reached the tool";
                    kill(tool, SIGKILL);
                }
                expect_ended_by(finish_program(wrapper), sig);
            }
            EXPECT_FALSE(ended(sibling.pid)) << "the sibling died";
            // It could have died of it.
            kill(sibling.pid, sig);
            EXPECT_EQ(finish_program(sibling).term_signal, sig);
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
    const std::string big = temp.file("big");
    write_file(big, big_argument_text());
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

// The sleeping tool started through zarn-nm with a response file, woken by
// SIGUSR1 to exit with 5; env and before_exec add to that.
started_program
ProgramInterruptTest::start_sleeping(std::map<std::string, std::optional<std::string>> env,
                                     std::function<void()> before_exec) {
    env.emplace("RECORD_SLEEP", "60");
    env.emplace("RECORD_EXIT", "5");
    return start("zarn-nm", {"@" + file}, {.env = env, .before_exec = before_exec});
}

// The tool runs and the wrapper waits for it, neither stopped, the wrapper
// with nothing left to act on.
void ProgramInterruptTest::expect_settled(const started_program& wrapper, pid_t tool) {
    EXPECT_TRUE(wait_until([&] { return process_state(tool) != 'T'; })) << "the tool stays stopped";
    EXPECT_TRUE(wait_until([&] { return waits_in_its_wait(wrapper.pid); }))
        << "the wrapper is not back in its wait, state " << process_state(wrapper.pid);
}

// Woken, the tool exits with 5, and so does the wrapper, silently.
void ProgramInterruptTest::expect_woken_ends_with_5(const started_program& wrapper, pid_t tool) {
    ASSERT_EQ(kill(tool, SIGUSR1), 0);
    if (!wait_until([&] { return ended(wrapper.pid); })) {
        ADD_FAILURE() << "the wrapper did not end with the tool, state "
                      << process_state(wrapper.pid) << ", the tool's " << process_state(tool);
        kill(tool, SIGKILL);
        kill(wrapper.pid, SIGKILL);
    }
    const run_result result = finish_program(wrapper);
    EXPECT_EQ(result.exit_code, 5) << "ended by signal " << result.term_signal;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(temp_files(), strings{});
}

// A stop or a continue of the tool alone (a CPU limiter, a scheduler, an
// administrator's kill by its id, or the tool stopping itself) is the tool's
// own: the wrapper waits on, never stopped on its behalf, and a tool
// continued by its id ends the call as the direct call ends. Twice in a row,
// to show that the wait goes on after each.
TEST_F(ProgramInterruptTest, ToolStoppedAndContinuedAloneIsTheToolsOwn) {
    for (int sig : {SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU}) {
        for (bool raised : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(sig)) +
                         (raised ? ", raised by the tool" : ", sent to the tool"));
            std::map<std::string, std::optional<std::string>> env;
            if (raised)
                env.emplace("RECORD_STOP", std::to_string(sig));
            started_program wrapper = start_sleeping(env);
            const pid_t tool = wait_for_tool(wrapper);
            ASSERT_GT(tool, 0) << "the tool never started: " << finish_program(wrapper).err;
            for (int round = 0; round < 2; ++round) {
                if (!raised || round > 0) {
                    ASSERT_EQ(kill(tool, sig), 0);
                }
                ASSERT_TRUE(wait_until([&] { return process_state(tool) == 'T'; }));
                // Back in its wait with the tool's stop report acted on.
                EXPECT_TRUE(wait_until([&] { return waits_in_its_wait(wrapper.pid); }))
                    << "round " << round << ", state " << process_state(wrapper.pid);
                EXPECT_FALSE(stands_stopped(wrapper.pid)) << "stopped for the tool";
                ASSERT_EQ(kill(tool, SIGCONT), 0);
                expect_settled(wrapper, tool);
            }
            expect_woken_ends_with_5(wrapper, tool);
        }
    }
}

// As a CPU limiter does: the tool paused and resumed by its id two hundred
// times, as fast as the signals go; the call ends when the tool does.
TEST_F(ProgramInterruptTest, ToolPausedOverAndOverByItsIdEndsTheCall) {
    started_program wrapper = start_sleeping({});
    const pid_t tool = wait_for_tool(wrapper);
    ASSERT_GT(tool, 0) << "the tool never started: " << finish_program(wrapper).err;
    for (int round = 0; round < 200; ++round) {
        kill(tool, SIGSTOP);
        kill(tool, SIGCONT);
    }
    expect_settled(wrapper, tool);
    EXPECT_FALSE(stands_stopped(wrapper.pid));
    expect_woken_ends_with_5(wrapper, tool);
}

// A stopped tool killed by SIGKILL ends the call at once, as the direct
// call's end is at once: the death is reported as the tool's own.
TEST_F(ProgramInterruptTest, StoppedToolKilledEndsTheCallAtOnce) {
    started_program wrapper = start_sleeping({});
    const pid_t tool = wait_for_tool(wrapper);
    ASSERT_GT(tool, 0) << "the tool never started: " << finish_program(wrapper).err;
    ASSERT_EQ(kill(tool, SIGSTOP), 0);
    ASSERT_TRUE(wait_until([&] { return process_state(tool) == 'T'; }));
    ASSERT_EQ(kill(tool, SIGKILL), 0);
    if (!wait_until([&] { return ended(wrapper.pid); })) {
        ADD_FAILURE() << "the wrapper waits on, state " << process_state(wrapper.pid);
        kill(wrapper.pid, SIGCONT);
    }
    const run_result result = finish_program(wrapper);
    EXPECT_EQ(result.exit_code, 1);
    expect_report(result.err, signal_report(tree.found_tool_path("nm"), SIGKILL));
    EXPECT_EQ(temp_files(), strings{});
}

// A stop of the whole group (Ctrl-Z, a build tool stopping its jobs) stops
// the wrapper by that signal, so that a job-control shell sees the job
// stopped; continued with its group (`fg`, `bg`) or alone, the wrapper
// continues the tool. Twice in a row.
TEST_F(ProgramInterruptTest, GroupStopStopsTheWrapperUntilItIsContinued) {
    for (int sig : {SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU}) {
        for (target continue_to : {target::group, target::wrapper}) {
            SCOPED_TRACE(std::string(strsignal(sig)) +
                         " to the group, continued: " + target_name(continue_to));
            started_program wrapper = start_sleeping({});
            const pid_t tool = wait_for_tool(wrapper);
            ASSERT_GT(tool, 0) << "the tool never started: " << finish_program(wrapper).err;
            for (int round = 0; round < 2; ++round) {
                send(target::group, wrapper, sig);
                EXPECT_EQ(stop_signal_of(wrapper.pid), sig) << "round " << round;
                EXPECT_TRUE(wait_until([&] { return process_state(tool) == 'T'; }));
                send(continue_to, wrapper, SIGCONT);
                expect_settled(wrapper, tool);
            }
            expect_woken_ends_with_5(wrapper, tool);
        }
    }
}

// A stop sent to the wrapper alone (kill -TSTP of a background job, a
// supervisor) stops it by that signal and pauses the tool's work too, as the
// direct call's work would pause; continued, the wrapper continues the tool.
// An ending signal sent to the stopped wrapper ends the call by that signal
// once the wrapper is continued, the tool killed by it while still stopped.
TEST_F(ProgramInterruptTest, StopSentToTheWrapperAlonePausesTheTool) {
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        for (bool ended_while_stopped : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + " to the wrapper" +
                         (ended_while_stopped ? ", then SIGTERM" : ""));
            started_program wrapper = start_sleeping({});
            const pid_t tool = wait_for_tool(wrapper);
            ASSERT_GT(tool, 0) << "the tool never started: " << finish_program(wrapper).err;
            send(target::wrapper, wrapper, sig);
            EXPECT_EQ(stop_signal_of(wrapper.pid), sig);
            EXPECT_TRUE(wait_until([&] { return process_state(tool) == 'T'; }))
                << "the tool works on";
            if (ended_while_stopped) {
                send(target::wrapper, wrapper, SIGTERM);
                send(target::wrapper, wrapper, SIGCONT);
                if (!wait_until([&] { return ended(wrapper.pid); })) {
                    ADD_FAILURE() << "the signal never reached the tool";
                    kill(tool, SIGKILL);
                }
                expect_ended_by(finish_program(wrapper), SIGTERM);
                continue;
            }
            send(target::wrapper, wrapper, SIGCONT);
            expect_settled(wrapper, tool);
            expect_woken_ends_with_5(wrapper, tool);
        }
    }
}

// SIGSTOP cannot be taken: sent to the wrapper alone it stops the wrapper
// only, and the tool works on. Continued, the wrapper goes on waiting.
TEST_F(ProgramInterruptTest, SigstopToTheWrapperAloneStopsItAlone) {
    started_program wrapper = start_sleeping({});
    const pid_t tool = wait_for_tool(wrapper);
    ASSERT_GT(tool, 0) << "the tool never started: " << finish_program(wrapper).err;
    send(target::wrapper, wrapper, SIGSTOP);
    EXPECT_EQ(stop_signal_of(wrapper.pid), SIGSTOP);
    EXPECT_NE(process_state(tool), 'T');
    send(target::wrapper, wrapper, SIGCONT);
    expect_settled(wrapper, tool);
    expect_woken_ends_with_5(wrapper, tool);
}

// The group's stop and then a continue sent to continue_to at once or after
// up to half a millisecond, three hundred times beside busy loops: the call
// must end each time, and both orders must have come up, the wrapper stopped
// before the continue came (it reports a continue) or not.
void ProgramInterruptTest::race_stop_and_continue(target continue_to) {
    busy_loops load(3);
    int stopped = 0;
    int never_stopped = 0;
    unsigned seed = 1;
    for (int run = 0; run < 300 && !HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        started_program wrapper = start_sleeping({});
        const pid_t tool = wait_for_tool(wrapper);
        ASSERT_GT(tool, 0) << "the tool never started: " << finish_program(wrapper).err;
        ASSERT_TRUE(wait_until([&] { return waits_in_its_wait(wrapper.pid); }));
        send(target::group, wrapper, SIGTSTP);
        seed = seed * 1103515245 + 12345;
        if (const unsigned delay = (seed >> 16) % 3; delay != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(delay * 250));
        send(continue_to, wrapper, SIGCONT);
        expect_settled(wrapper, tool);
        ++(continued_since_stopped(wrapper.pid) ? stopped : never_stopped);
        expect_woken_ends_with_5(wrapper, tool);
    }
    std::printf("continued: %s; the wrapper stopped first %d times, the continue came first %d "
                "times\n",
                target_name(continue_to), stopped, never_stopped);
    EXPECT_GT(stopped, 0) << "the wrapper never stopped before the continue came";
    EXPECT_GT(never_stopped, 0) << "the continue never came before the wrapper stopped";
}

// The group stopped and continued at once (Ctrl-Z, then `fg`), in the two
// orders the wrapper can meet them in: the continue comes before the wrapper
// acts on the stop (held up by SIGSTOP meanwhile, it finds the stop undone by
// the continue), or once it has stopped (as
// GroupStopStopsTheWrapperUntilItIsContinued drives it);
// then the two raced.
TEST_F(ProgramInterruptTest, GroupContinueRightAfterTheStopNeverLeavesTheWrapperStopped) {
    {
        SCOPED_TRACE("the continue before the wrapper acts on the stop");
        started_program wrapper = start_sleeping({});
        const pid_t tool = wait_for_tool(wrapper);
        ASSERT_GT(tool, 0) << "the tool never started: " << finish_program(wrapper).err;
        send(target::wrapper, wrapper, SIGSTOP);
        ASSERT_EQ(stop_signal_of(wrapper.pid), SIGSTOP);
        send(target::group, wrapper, SIGTSTP);
        ASSERT_TRUE(wait_until([&] { return process_state(tool) == 'T'; }));
        send(target::group, wrapper, SIGCONT);
        expect_settled(wrapper, tool);
        EXPECT_FALSE(stands_stopped(wrapper.pid));
        expect_woken_ends_with_5(wrapper, tool);
    }
    race_stop_and_continue(target::group);
}

// The group stopped, then the wrapper alone continued at once, before the
// tool has acted on its own stop: the continue the wrapper passes on must
// undo that stop too. Driven by a tool that holds SIGTSTP blocked until it
// is woken: a stop not undone by then stops it, and the call never ends.
// Then the two raced.
TEST_F(ProgramInterruptTest, WrapperContinuedAloneAfterTheGroupStopContinuesTheTool) {
    {
        SCOPED_TRACE("the tool holds its stop");
        started_program wrapper = start_sleeping({{"RECORD_BLOCK", std::to_string(SIGTSTP)}});
        const pid_t tool = wait_for_tool(wrapper);
        ASSERT_GT(tool, 0) << "the tool never started: " << finish_program(wrapper).err;
        send(target::group, wrapper, SIGTSTP);
        EXPECT_EQ(stop_signal_of(wrapper.pid), SIGTSTP);
        send(target::wrapper, wrapper, SIGCONT);
        expect_settled(wrapper, tool);
        expect_woken_ends_with_5(wrapper, tool);
    }
    race_stop_and_continue(target::wrapper);
}

// A caller that leaves SIGCONT ignored or blocked: the wrapper still sees
// its continue, and no stop and continue leaves the call hanging.
TEST_F(ProgramInterruptTest, ContinueIgnoredOrBlockedByTheCallerStillContinues) {
    struct step_case {
        const char* what;
        target stop_to;
        target continue_to;
    };
    const step_case steps[] = {
        {"group stop, group continue", target::group, target::group},
        {"group stop, wrapper continued", target::group, target::wrapper},
        {"wrapper stopped, wrapper continued", target::wrapper, target::wrapper}};
    for (bool ignored : {true, false}) {
        for (const step_case& c : steps) {
            SCOPED_TRACE(std::string(ignored ? "SIGCONT ignored: " : "SIGCONT blocked: ") + c.what);
            started_program wrapper = start_sleeping({}, [ignored] {
                if (ignored) {
                    signal(SIGCONT, SIG_IGN);
                    return;
                }
                sigset_t mask;
                sigemptyset(&mask);
                sigaddset(&mask, SIGCONT);
                sigprocmask(SIG_BLOCK, &mask, nullptr);
            });
            const pid_t tool = wait_for_tool(wrapper);
            ASSERT_GT(tool, 0) << "the tool never started: " << finish_program(wrapper).err;
            send(c.stop_to, wrapper, SIGTSTP);
            EXPECT_EQ(stop_signal_of(wrapper.pid), SIGTSTP);
            EXPECT_TRUE(wait_until([&] { return process_state(tool) == 'T'; }));
            send(c.continue_to, wrapper, SIGCONT);
            expect_settled(wrapper, tool);
            expect_woken_ends_with_5(wrapper, tool);
        }
    }
}

// The id of the wrapper's one child, or 0 when it has none (yet, or any more).
pid_t child_of(pid_t parent) {
    const std::string id = std::to_string(parent);
    const std::string children = read_file("/proc/" + id + "/task/" + id + "/children");
    return children.empty() ? 0 : std::stoi(children);
}

std::string file_of(pid_t pid) {
    char target[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t got = readlink(link.c_str(), target, sizeof target - 1);
    return got > 0 ? std::string(target, static_cast<std::size_t>(got)) : "";
}

// A stop of the group (Ctrl-Z) while the tool is being started: the new
// process may stop before it runs the tool, and the wrapper must be free to
// stop as well, so that a job-control shell sees the job stopped. The stop
// comes after a delay that follows the start (later when it came before the
// tool's start, earlier when after), three hundred times beside busy loops;
// each run is told by what the wrapper's child ran when it stopped: no child
// yet, a child that is still the wrapper's program (inside the start), the
// tool, or the whole call over. Inside the start must have come up.
// NoQemu_: under qemu-user every process runs qemu's file, so that a child
// that has not yet reached its exec cannot be told from the tool.
TEST_F(ProgramInterruptTest, NoQemu_GroupStopWhileTheToolStartsStopsTheWrapper) {
    busy_loops load(3);
    int before = 0;
    int inside = 0;
    int after = 0;
    int over = 0;
    long delay_us = 300;
    for (int run = 0; run < 300 && !HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + ", delay " + std::to_string(delay_us) + " us");
        started_program wrapper = start("zarn-nm", {"@" + file}, {.env = {{"RECORD_EXIT", "5"}}});
        // The delay counts from the group's making, which the start of a
        // large test process may hold up.
        ASSERT_TRUE(wait_until([&] { return getpgid(wrapper.pid) == wrapper.pid; }));
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        // Too late, it finds the group gone: the call is over.
        if (kill(-wrapper.pid, SIGTSTP) != 0) {
            ASSERT_EQ(errno, ESRCH);
        }
        siginfo_t info = {};
        const bool changed = wait_until([&] {
            info = {};
            return waitid(P_PID, static_cast<id_t>(wrapper.pid), &info,
                          WSTOPPED | WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == wrapper.pid;
        });
        if (!changed) {
            ADD_FAILURE() << "the wrapper neither stopped nor ended, state "
                          << process_state(wrapper.pid);
            kill(-wrapper.pid, SIGKILL);
            finish_program(wrapper);
            break;
        }
        if (info.si_code == CLD_STOPPED) {
            const pid_t child = child_of(wrapper.pid);
            if (child == 0) {
                ++before;
                delay_us += delay_us / 8 + 10;
            } else if (file_of(child) == file_of(wrapper.pid)) {
                ++inside;
            } else {
                ++after;
                delay_us = std::max(0L, delay_us - delay_us / 8 - 10);
            }
            send(target::group, wrapper, SIGCONT);
        } else {
            ++over;
            delay_us = std::max(0L, delay_us - delay_us / 4 - 10);
        }
        const run_result result = finish_program(wrapper);
        EXPECT_EQ(result.exit_code, 5) << "ended by signal " << result.term_signal;
        EXPECT_EQ(temp_files(), strings{});
    }
    std::printf("stopped before the start %d, inside it %d, after it %d, after the end %d\n",
                before, inside, after, over);
    EXPECT_GT(inside, 0) << "the stop never came inside the start";
}

// One step of a schedule: a signal, where it goes (the wrapper, the tool or
// the group; for the direct call the wrapper is the tool), and the pause in
// microseconds after it.
struct schedule_step {
    int sig;
    int to; // 0 the wrapper, 1 the tool, 2 the group
    unsigned pause_us;
};

// A random schedule of stops and continues of each kind to each target, and
// at one point, in half the schedules, an ending signal.
std::vector<schedule_step> random_schedule(unsigned& seed) {
    auto next = [&seed](unsigned below) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) % below;
    };
    const int kinds[] = {SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGCONT};
    const int endings[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR2};
    std::vector<schedule_step> steps;
    const unsigned count = 2 + next(5);
    for (unsigned i = 0; i < count; ++i)
        steps.push_back({kinds[next(6)], static_cast<int>(next(3)), next(4) * 100});
    if (next(2) == 0) {
        const auto at = steps.begin() + next(static_cast<unsigned>(steps.size()) + 1);
        steps.insert(at, {endings[next(4)], static_cast<int>(next(3)), next(4) * 100});
    }
    return steps;
}

// How a call under the schedule ended, or why it did not.
struct scheduled_end {
    bool hung = false;
    bool tool_left = false;
    run_result result;
};

// Runs one call started as started, whose tool is tool, through the
// schedule, then continues everything, waits until it has settled and wakes
// the tool; settled tells when the call has acted on everything.
scheduled_end ProgramInterruptTest::run_schedule(const started_program& call, pid_t tool,
                                                 const std::vector<schedule_step>& steps,
                                                 const std::function<bool()>& settled) {
    auto target_of = [&](int to) { return to == 0 ? call.pid : to == 1 ? tool : -call.pid; };
    for (const schedule_step& step : steps) {
        kill(target_of(step.to), step.sig);
        if (step.pause_us != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(step.pause_us));
    }
    for (int to : {1, 0, 2})
        kill(target_of(to), SIGCONT);
    scheduled_end end;
    end.hung = !wait_until([&] {
        const char state = process_state(tool);
        return ended(call.pid) || (settled() && state != 'T');
    });
    kill(tool, SIGUSR1);
    end.hung = end.hung || !wait_until([&] { return ended(call.pid); });
    if (end.hung) {
        kill(-call.pid, SIGKILL);
        kill(tool, SIGKILL);
    }
    end.result = finish_program(call);
    end.tool_left = !wait_until([&] { return process_gone(tool); });
    return end;
}

// What the wrapper must show for the direct call's end: the tool's exit
// status; its death by a signal that reached it through the wrapper or the
// group the same death, silently; its death by one sent to it alone the
// wrapper's report and status 1.
run_result expected_through_wrapper(const run_result& direct, bool sent_to_tool_alone,
                                    const std::string& tool_path) {
    run_result expected = direct;
    if (direct.term_signal != 0 && sent_to_tool_alone) {
        expected.exit_code = 1;
        expected.term_signal = 0;
        expected.err = signal_report(tool_path, direct.term_signal) + "\n";
    }
    return expected;
}

// Calls stopped, continued and ended at random, through the wrapper and
// directly under the same schedule: none may hang or leave a tool or a file,
// and each wrapper call must end as its direct call did (every schedule here
// determines the direct call's end: at most one ending signal, sent once the
// tool sleeps, and the tool woken only once everything has been continued
// and has settled).
TEST_F(ProgramInterruptTest, RandomStopsContinuesAndEndingsNeverHangTheCall) {
    const std::string tool_path = tree.found_tool_path("nm");
    int hangs = 0;
    int tools_left = 0;
    int files_left = 0;
    int differing = 0;
    int calls = 0;
    unsigned seed = 12345;
    // Only a guard against a run that hangs as a whole: a slow machine (the
    // sanitizers on two cores, qemu) takes several times longer than a fast
    // one, and every schedule must still be run.
    const auto deadline = clock::now() + std::chrono::seconds(240);
    for (int schedule = 0; schedule < 1500 && clock::now() < deadline; ++schedule) {
        const std::vector<schedule_step> steps = random_schedule(seed);
        bool ending_to_tool = false;
        for (const schedule_step& step : steps)
            if (step.sig != SIGCONT && step.sig != SIGSTOP && step.sig != SIGTSTP &&
                step.sig != SIGTTIN && step.sig != SIGTTOU)
                ending_to_tool = step.to == 1;
        run_options options = with_env({.env = {{"RECORD_SLEEP", "60"}, {"RECORD_EXIT", "5"}},
                                        .before_exec = [] { setpgid(0, 0); }});
        started_program direct = start_program(tool_path, {"x.o"}, out_dir, options);
        pid_t parent = -1;
        const pid_t direct_tool = wait_for_sleeping_tool(&parent);
        ASSERT_EQ(direct_tool, direct.pid);
        const scheduled_end direct_end =
            run_schedule(direct, direct.pid, steps, [] { return true; });

        started_program wrapper = start_sleeping({});
        const pid_t tool = wait_for_tool(wrapper);
        ASSERT_GT(tool, 0) << finish_program(wrapper).err;
        ASSERT_TRUE(wait_until([&] { return waits_in_its_wait(wrapper.pid); }));
        const scheduled_end end =
            run_schedule(wrapper, tool, steps, [&] { return waits_in_its_wait(wrapper.pid); });
        calls += 2;

        const run_result want =
            expected_through_wrapper(direct_end.result, ending_to_tool, tool_path);
        const bool same = end.result.exit_code == want.exit_code &&
                          end.result.term_signal == want.term_signal && end.result.err == want.err;
        hangs += end.hung + direct_end.hung;
        tools_left += end.tool_left + direct_end.tool_left;
        files_left += !temp_files().empty();
        differing += !same;
        if (end.hung || !same || end.tool_left) {
            std::string text;
            for (const schedule_step& step : steps)
                text += std::string(" ") + sigabbrev_np(step.sig) + ">" + "wtg"[step.to] + "+" +
                        std::to_string(step.pause_us);
            ADD_FAILURE() << "schedule" << text << ": direct exit " << direct_end.result.exit_code
                          << " signal " << direct_end.result.term_signal << "; wrapper exit "
                          << end.result.exit_code << " signal " << end.result.term_signal
                          << (end.hung ? ", hung" : "") << ", said: " << end.result.err;
        }
        for (const std::string& name : temp_files())
            unlink((tmpdir + "/" + name).c_str());
        if (HasFailure() && differing + hangs > 5)
            break;
    }
    std::printf("%d calls: %d hangs, %d tools left, %d files left, %d ends differing\n", calls,
                hangs, tools_left, files_left, differing);
    EXPECT_GE(calls, 1000);
    EXPECT_EQ(hangs, 0);
    EXPECT_EQ(tools_left, 0);
    EXPECT_EQ(files_left, 0);
    EXPECT_EQ(differing, 0);
}

// A signal that reaches the wrapper after the tool has ended and before its
// status is collected counts as passed on: the tool's end decides. Held up
// by SIGSTOP, the wrapper gets the late signal once the tool is a zombie.
// Only the very signal passed on ends the wrapper silently; a tool that
// crashed on its own is reported, whatever came after.
TEST_F(ProgramInterruptTest, LateSignalDoesNotHideTheToolsOwnEnd) {
    const std::string found = tree.found_tool_path("nm");
    struct late_case {
        const char* what;
        std::map<std::string, std::optional<std::string>> env; // how the tool ends, once woken
        int late_signal;
        int exit_code;   // -1: ended by a signal
        int term_signal; // 0: exited
        std::string message;
    };
    const late_case cases[] = {
        {"SIGSEGV, then SIGTERM",
         {{"RECORD_SIGNAL", std::to_string(SIGSEGV)}},
         SIGTERM,
         1,
         0,
         signal_report(found, SIGSEGV)},
        {"SIGSEGV, then SIGINT",
         {{"RECORD_SIGNAL", std::to_string(SIGSEGV)}},
         SIGINT,
         1,
         0,
         signal_report(found, SIGSEGV)},
        {"SIGTERM, then SIGTERM",
         {{"RECORD_SIGNAL", std::to_string(SIGTERM)}},
         SIGTERM,
         -1,
         SIGTERM,
         ""},
        {"SIGPIPE, then SIGTERM",
         {{"RECORD_SIGNAL", std::to_string(SIGPIPE)}},
         SIGTERM,
         -1,
         SIGPIPE,
         ""},
        {"exit 3, then SIGTERM", {{"RECORD_EXIT", "3"}}, SIGTERM, 3, 0, ""},
    };
    for (const late_case& c : cases) {
        SCOPED_TRACE(c.what);
        run_options options = {.env = c.env};
        options.env.emplace("RECORD_SLEEP", "60");
        started_program wrapper = start("zarn-nm", {"@" + file}, options);
        const pid_t tool = wait_for_tool(wrapper);
        ASSERT_GT(tool, 0) << "the tool never started: " << finish_program(wrapper).err;
        send(target::wrapper, wrapper, SIGSTOP);
        ASSERT_EQ(stop_signal_of(wrapper.pid), SIGSTOP);
        ASSERT_EQ(kill(tool, SIGUSR1), 0);
        EXPECT_TRUE(wait_until([&] { return process_state(tool) == 'Z'; }))
            << "the tool did not end";
        send(target::wrapper, wrapper, c.late_signal);
        send(target::wrapper, wrapper, SIGCONT);
        const run_result result = finish_program(wrapper);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.term_signal, c.term_signal);
        expect_report(result.err, c.message);
        EXPECT_EQ(temp_files(), strings{});
    }
}

// The wrapper shares its caller's process group with other processes (a
// make, the rest of a shell's pipeline); what it passes on must reach the
// tool alone. A sibling in the same group, asleep with every signal at its
// default, must outlive each signal sent to the wrapper alone, while the
// wrapper writes its response file (the signal ends it before the tool) and
// while it waits for the tool.
TEST_F(ProgramInterruptTest, SiblingInTheCallersGroupSurvivesEverySignalPassedOn) {
    expect_sibling_survives(passed_on_signals());
}

// NoQemu_: qemu-user keeps the host's highest real-time signals for itself,
// so that SIGRTMAX sent to an emulated program never arrives.
TEST_F(ProgramInterruptTest, NoQemu_SiblingInTheCallersGroupSurvivesTheHighestRealTimeSignal) {
    expect_sibling_survives({SIGRTMAX});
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
    auto report = [&found](int sig) { return signal_report(found, sig); };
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
        expect_report(result.err, c.message);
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

// The interrupt and quit characters typed at a terminal reach its whole
// foreground process group, the tool with the wrapper: the wrapper must not
// send the tool the same signal again, and a tool that counts SIGINT counts
// one, as when called directly. Held up by SIGSTOP while the key is typed,
// the wrapper takes its own copy only after the tool has counted its own, so
// that a copy passed on could not merge with it; a SIGUSR1 sent to the
// wrapper alone, and so passed on after the key's, wakes the tool.
TEST_F(ProgramInterruptTest, KeyTypedAtTheTerminalReachesTheToolOnce) {
    struct key_case {
        const char* what;
        const char* key;
        int sig;
    };
    const key_case cases[] = {{"Ctrl-C", "\x03", SIGINT}, {"Ctrl-\\", "\x1c", SIGQUIT}};
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.what);
        pseudo_terminal terminal;
        started_program wrapper =
            start_on(terminal, tree.program("zarn-nm"), {"@" + file},
                     {.env = {{"RECORD_SLEEP", "60"}, {"RECORD_TRAP", std::to_string(c.sig)}}});
        const pid_t tool = wait_for_tool(wrapper);
        ASSERT_GT(tool, 0) << "the tool never started: " << terminal.output();
        // A key typed while the tool is being started may come before the
        // tool exists, and is passed on whatever its origin: type it once
        // the wrapper waits for the tool.
        ASSERT_TRUE(wait_until([&] { return waits_in_its_wait(wrapper.pid); }));
        send(target::wrapper, wrapper, SIGSTOP);
        ASSERT_EQ(stop_signal_of(wrapper.pid), SIGSTOP);
        terminal.type(c.key);
        EXPECT_TRUE(wait_until([&] { return trapped_count() >= 1; }))
            << "the terminal's signal never reached the tool";
        send(target::wrapper, wrapper, SIGUSR1);
        send(target::wrapper, wrapper, SIGCONT);
        if (!wait_until([&] { return ended(wrapper.pid); })) {
            ADD_FAILURE() << "the wrapper did not end with the tool";
            kill(tool, SIGKILL);
        }
        const run_result result = finish_program(wrapper);
        EXPECT_EQ(result.exit_code, 0) << "ended by signal " << result.term_signal;
        EXPECT_EQ(trapped_count(), 1);
        EXPECT_EQ(temp_files(), strings{});
    }
}

// A terminal that hangs up sends SIGHUP to its session's leader alone; called
// directly, the tool would lead and die of it. When the wrapper leads, the
// hang-up must go on to the tool, though it comes from the terminal.
TEST_F(ProgramInterruptTest, HangUpOfTheTerminalOfALeadingWrapperReachesTheTool) {
    pseudo_terminal terminal;
    started_program wrapper =
        start_on(terminal, tree.program("zarn-nm"), {"@" + file},
                 {.env = {{"RECORD_SLEEP", "60"}, {"RECORD_WAKE", std::to_string(SIGWINCH)}}});
    const pid_t tool = wait_for_tool(wrapper);
    ASSERT_GT(tool, 0) << "the tool never started: " << terminal.output();
    terminal.hang_up();
    if (!wait_until([&] { return ended(wrapper.pid); })) {
        ADD_FAILURE() << "the hang-up never reached the tool";
        kill(tool, SIGKILL);
    }
    expect_ended_by(finish_program(wrapper), SIGHUP);
}

// A process group whose last tie to its session goes (the wrapper's parent,
// a shell, ends) while one of its processes is stopped is sent SIGHUP and
// SIGCONT by the system, the tool and the wrapper alike: the wrapper, which
// leads its group but not its session, must not send the tool another
// SIGHUP. Held up by the test as its tracer meanwhile (the system's SIGCONT
// does not run a traced process on), the wrapper takes its copy only after
// the tool has counted its own, so that one passed on could not merge with
// it. The tool counts the ones it catches, to the end.
// NoQemu_: qemu-user does not let a process be traced.
TEST_F(ProgramInterruptTest, NoQemu_HangUpOfAnOrphanedGroupReachesTheToolOnce) {
    run_options options =
        with_env({.env = {{"RECORD_SLEEP", "60"}, {"RECORD_TRAP", std::to_string(SIGHUP)}},
                  .before_exec = [] { setpgid(0, 0); }});
    // Its own group for the job, as a shell with job control gives it.
    started_program shell =
        start_program("/bin/bash",
                      {"--norc", "--noprofile", "-c", "set -m; \"$0\" \"$@\" & wait",
                       tree.program("zarn-nm"), "@" + file},
                      out_dir, options);
    pid_t wrapper = -1;
    const pid_t tool = wait_for_sleeping_tool(&wrapper);
    ASSERT_GT(tool, 0) << finish_program(shell).err;
    ASSERT_EQ(getpgid(wrapper), wrapper);
    ASSERT_NE(getsid(wrapper), wrapper);
    ASSERT_EQ(kill(tool, SIGSTOP), 0);
    ASSERT_TRUE(wait_until([&] { return process_state(tool) == 'T'; }));
    ASSERT_TRUE(wait_until([&] { return waits_in_its_wait(wrapper); }));
    ASSERT_EQ(ptrace(PTRACE_SEIZE, wrapper, nullptr, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(ptrace(PTRACE_INTERRUPT, wrapper, nullptr, nullptr), 0);
    int traced = 0;
    ASSERT_EQ(waitpid(wrapper, &traced, __WALL), wrapper);
    ASSERT_EQ(kill(shell.pid, SIGKILL), 0);
    finish_program(shell);
    EXPECT_TRUE(wait_until([&] { return trapped_count() >= 1; }))
        << "the system's SIGHUP never reached the tool";
    ASSERT_EQ(ptrace(PTRACE_DETACH, wrapper, nullptr, nullptr), 0);
    EXPECT_TRUE(wait_until([&] { return waits_in_its_wait(wrapper); }));
    // Passed on, it wakes the tool, which writes its count as it ends.
    ASSERT_EQ(kill(wrapper, SIGUSR1), 0);
    EXPECT_TRUE(wait_until([&] { return process_gone(wrapper) && process_gone(tool); }));
    EXPECT_EQ(trapped_count(), 1);
    EXPECT_EQ(temp_files(), strings{});
}

// Through a job-control shell on a terminal, as a user works: Ctrl-Z stops
// the job and the shell takes the terminal back; `bg` and `fg` run it on; at
// the end the tool's status comes through. The direct call of the tool goes
// first and must show the same. A stop of the tool alone differs, by design:
// the direct call's job stops, the wrapper's runs on (the wrapper never stops
// for its tool), and the tool continued by its id ends the job with its
// status; so does a tool that stops itself.
TEST_F(ProgramInterruptTest, JobControlShellSeesTheJobAsTheToolsOwn) {
    for (const std::string shell_path : {"/bin/bash", "/bin/dash"}) {
        if (!file_exists(shell_path)) {
            ADD_FAILURE() << shell_path << " is needed as a job-control shell";
            continue;
        }
        for (bool direct : {true, false})
            expect_job_control(shell_path, direct);
    }
}

void ProgramInterruptTest::expect_job_control(const std::string& shell_path, bool direct) {
    SCOPED_TRACE(shell_path + (direct ? ", the tool called directly" : ", through zarn-nm"));
    pseudo_terminal terminal;
    const strings args =
        shell_path.ends_with("bash") ? strings{"--norc", "--noprofile", "-i"} : strings{"-i"};
    started_program shell = start_on(terminal, shell_path, args,
                                     {.env = {{"PS1", "zz$ "},
                                              {"ENV", std::nullopt},
                                              {"HISTFILE", "/dev/null"},
                                              {"TERM", "dumb"},
                                              {"RECORD_SLEEP", "60"},
                                              {"RECORD_EXIT", "5"}}});
    const std::string command =
        direct ? tree.found_tool_path("nm") + " x.o" : tree.program("zarn-nm") + " @" + file;
    // Each step's effect is awaited before the next one is typed.
    pid_t parent = -1; // the tool's: the shell, or the wrapper
    auto run_until_sleeping = [&](const std::string& line) -> pid_t {
        unlink((record + ".pid").c_str());
        terminal.type(line + "\n");
        parent = -1;
        const pid_t tool = wait_for_sleeping_tool(&parent);
        if (tool > 0 && !direct) {
            EXPECT_NE(parent, shell.pid) << "the tool was the shell's own child";
        }
        return tool;
    };
    auto expect_job_stopped = [&](pid_t tool) {
        EXPECT_TRUE(terminal.expect("Stopped")) << terminal.output();
        EXPECT_TRUE(terminal.expect("zz$ ")) << terminal.output();
        EXPECT_TRUE(wait_until([&] { return process_state(tool) == 'T'; }));
    };
    auto expect_running = [&](pid_t tool) {
        EXPECT_TRUE(wait_until([&] { return process_state(tool) != 'T'; }))
            << "the tool stays stopped";
    };
    // A continue has been sent once the shell waits for its job again
    // (`fg`), and dealt with once the tool's parent waits for it again: a
    // stop sent sooner could meet the continue still on its way.
    auto expect_settled = [&](bool shell_waits) {
        EXPECT_TRUE(wait_until([&] {
            return (!shell_waits || waits_for_a_child(shell.pid)) &&
                   (parent == shell.pid || waits_in_its_wait(parent));
        })) << "the job does not settle in its wait";
    };
    auto expect_status_5 = [&](pid_t tool) {
        ASSERT_EQ(kill(tool, SIGUSR1), 0);
        EXPECT_TRUE(terminal.expect("zz$ ")) << terminal.output();
        terminal.type("echo \"status=$?\"\n");
        EXPECT_TRUE(terminal.expect("status=5")) << terminal.output();
    };
    // The tool stopped alone: the wrapper's job is not, and the shell, still
    // waiting for it, says nothing; continued by its id, the tool ends it.
    auto expect_tools_own_stop = [&](pid_t tool) {
        const std::size_t from = terminal.output().size();
        EXPECT_TRUE(wait_until([&] { return process_state(tool) == 'T'; }));
        expect_settled(true);
        EXPECT_NE(process_state(parent), 'T') << "the wrapper stopped for its tool";
        ASSERT_EQ(kill(tool, SIGCONT), 0);
        expect_running(tool);
        expect_status_5(tool);
        EXPECT_EQ(terminal.output().find("Stopped", from), std::string::npos) << terminal.output();
    };
    ASSERT_TRUE(terminal.expect("zz$ ")) << terminal.output();

    const pid_t tool = run_until_sleeping(command);
    ASSERT_GT(tool, 0) << terminal.output();
    terminal.type("\x1a");
    expect_job_stopped(tool);
    terminal.type("bg\n");
    expect_running(tool);
    EXPECT_TRUE(terminal.expect("zz$ ")) << terminal.output();
    expect_settled(false);
    terminal.type("fg\n");
    EXPECT_TRUE(terminal.expect(command)) << terminal.output();
    expect_running(tool);
    expect_settled(true);
    expect_status_5(tool);

    if (!direct) {
        const pid_t paused = run_until_sleeping(command);
        ASSERT_GT(paused, 0) << terminal.output();
        ASSERT_TRUE(wait_until([&] { return waits_in_its_wait(parent); }));
        ASSERT_EQ(kill(paused, SIGSTOP), 0);
        expect_tools_own_stop(paused);
        const pid_t stopping =
            run_until_sleeping("RECORD_STOP=" + std::to_string(SIGTSTP) + " " + command);
        ASSERT_GT(stopping, 0) << terminal.output();
        expect_tools_own_stop(stopping);
    }

    terminal.type("exit\n");
    if (!wait_until([&] { return ended(shell.pid); }))
        kill(shell.pid, SIGKILL);
    finish_program(shell);
    EXPECT_EQ(temp_files(), strings{});
}

} // namespace
} // namespace zarn::test
