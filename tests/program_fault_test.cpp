// SPDX-License-Identifier: BSD-2-Clause
// Faults seen through the built programs: a response file that cannot be
// written, no usable temporary directory, a tool that dies, cannot start or
// disappears, hostile @file arguments, a very large response file, and many
// runs of random outcomes that must leave no descriptor and no file behind.
#include "tests/program_fixture.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#if defined(__linux__)
#include <sched.h> // unshare
#include <sys/mount.h>
#endif

namespace zarn::test {
namespace {

using strings = std::vector<std::string>;

constexpr uid_t nobody = 65534;

// Root passes every permission check; the cases about rights run as nobody.
// Runs in the child between fork and exec.
void become_nobody() {
    if (geteuid() != 0)
        return;
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
        static const char text[] = "cannot drop privileges\n";
        (void)!write(2, text, sizeof text - 1);
        _exit(126);
    }
}

using ProgramFaultTest = ProgramTest;

// The file-size limit makes every write to a regular file fail; with SIGXFSZ
// ignored the write reports EFBIG instead of killing the wrapper. What fits in
// the stream's buffer fails only when the file is closed.
TEST_F(ProgramFaultTest, ResponseFileThatCannotBeWrittenStopsBeforeTheTool) {
    struct write_case {
        const char* what;
        std::string file_text;
        const char* message;
    };
    std::string many;
    for (int i = 0; i < 50000; ++i)
        many += "x.o\n";
    const write_case cases[] = {
        {"fits in the buffer", "x.o\n", "Cannot close temporary file "},
        {"overflows the buffer", many, "Cannot write to temporary file "},
    };
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = rsp("args", c.file_text);
        run_result result = run("zarn-nm", {"@" + file}, {.before_exec = [] {
                                    std::signal(SIGXFSZ, SIG_IGN);
                                    const rlimit none = {0, 0};
                                    setrlimit(RLIMIT_FSIZE, &none);
                                }});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_FALSE(tool_ran());
        // These exits leave the file where it is; the message names it.
        const strings left = temp_files();
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].rfind("cc", 0), 0u);
        EXPECT_EQ(result.err, c.message + tmpdir + "/" + left[0] + "\n");
        unlink((tmpdir + "/" + left[0]).c_str());
    }
}

// Each unusable kind of candidate in TMPDIR or TMP is passed over for the
// next variable, and so is a directory that anyone may write to without the
// sticky bit: another user could swap the response file there.
TEST_F(ProgramFaultTest, UnusableTemporaryDirectoryVariablesArePassedOver) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the wrapper as another user";
    // Executable, so that only its type makes it unusable.
    const std::string plain_file = temp.file("plain-file");
    write_file(plain_file, "", 0777);
    const std::string missing = temp.file("missing");
    const std::string locked = temp.file("locked");
    make_dirs(locked);
    chmod(locked.c_str(), 0555);
    const std::string shared = temp.file("shared");
    make_dirs(shared);
    chmod(shared.c_str(), 0777);
    const std::string file = rsp("args", "x.o\n");
    struct variable_case {
        std::map<std::string, std::optional<std::string>> env;
    };
    const variable_case cases[] = {
        {{{"TMPDIR", plain_file}, {"TMP", tmpdir}}},
        {{{"TMPDIR", missing}, {"TMP", tmpdir}}},
        {{{"TMPDIR", locked}, {"TMP", tmpdir}}},
        {{{"TMPDIR", ""}, {"TMP", tmpdir}}},
        {{{"TMPDIR", plain_file}, {"TMP", locked}, {"TEMP", tmpdir}}},
        {{{"TMPDIR", std::nullopt}, {"TMP", missing}, {"TEMP", tmpdir}}},
        {{{"TMPDIR", shared}, {"TMP", tmpdir}}},
    };
    for (const variable_case& c : cases) {
        SCOPED_TRACE(c.env.at("TMPDIR").value_or("(unset)") + " then " + c.env.at("TMP").value());
        forget_tool_run();
        run_options options{.env = c.env, .before_exec = become_nobody};
        options.env.emplace("TEMP", std::nullopt);
        run_result result = run("zarn-nm", {"@" + file}, options);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const strings args = recorded_args(record);
        ASSERT_EQ(args.size(), 2u);
        EXPECT_EQ(args[1].rfind("@" + tmpdir + "/cc", 0), 0u) << args[1];
        EXPECT_EQ(read_file(record + ".rsp"), plugin_lines() + "x.o\n");
        EXPECT_EQ(temp_files(), strings{});
        EXPECT_EQ(list_dir(locked), strings{});
        EXPECT_EQ(list_dir(shared), strings{});
    }
}

// No temporary file can be made: a TMPDIR whose path leaves no room for a
// file name in it. The wrapper says so and ends with status 1, not with an
// abort that would leave a core file in the working directory.
TEST_F(ProgramFaultTest, NoTemporaryFileEndsWithStatusOneAndNoCore) {
    std::string deep = tmpdir;
    while (deep.size() < PATH_MAX - 8)
        deep += "/" + std::string(std::min<std::size_t>(200, PATH_MAX - 8 - deep.size()), 'd');
    make_dirs(deep);
    const std::string work = temp.file("work");
    make_dirs(work);
    const std::string file = rsp("args", "x.o\n");
    run_result result =
        run("zarn-nm", {"@" + file}, {.env = {{"TMPDIR", deep}}, .cwd = work, .before_exec = [] {
                                          const rlimit all = {RLIM_INFINITY, RLIM_INFINITY};
                                          setrlimit(RLIMIT_CORE, &all);
                                      }});
    EXPECT_EQ(result.term_signal, 0);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Cannot create temporary file in " + deep +
                              "/: " + std::strerror(ENAMETOOLONG) + "\n");
    EXPECT_FALSE(tool_ran());
    EXPECT_EQ(list_dir(work), strings{});
}

#if defined(__linux__)
// Linux only: unshare and Linux's mount make the private mount namespace.
// In a private mount namespace /tmp and /var/tmp are made read-only, which
// fails the write check even for root, and then the wrapper runs as nobody
// with the three variables pointing at a file, a missing path and a directory
// it may not write: the response file goes to the working directory.
TEST_F(ProgramFaultTest, NoUsableTemporaryDirectoryFallsBackToTheWorkingDirectory) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace";
    const std::string work = temp.file("work");
    make_dirs(work);
    // Sticky: the working directory too is used only when that is safe.
    chmod(work.c_str(), 01777);
    const std::string locked = temp.file("locked");
    make_dirs(locked);
    chmod(locked.c_str(), 0555);
    const std::string file = rsp("args", "x.o 'a b'\n");
    const std::string plain_file = temp.file("plain-file");
    write_file(plain_file, "", 0777);
    const std::string marker = "mount namespace unavailable: ";

    run_options options{
        .env = {{"TMPDIR", plain_file},
                {"TMP", temp.file("missing")},
                {"TEMP", locked},
                {"RECORD_FILE", work + "/record"}},
        .cwd = work,
        .before_exec = [&work, &marker] {
            auto give_up = [&marker](const char* step) {
                const std::string text = marker + step + ": " + std::strerror(errno) + "\n";
                (void)!write(2, text.data(), text.size());
                _exit(125);
            };
            if (unshare(CLONE_NEWNS) != 0)
                give_up("unshare");
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                give_up("private /");
            // Its own mount, so that it stays writable under a read-only /tmp.
            if (mount(work.c_str(), work.c_str(), nullptr, MS_BIND, nullptr) != 0)
                give_up("bind work");
            for (const char* dir : {"/tmp", "/var/tmp"}) {
                struct stat info;
                if (stat(dir, &info) != 0)
                    continue; // missing is unusable already
                if (mount(dir, dir, nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
                    mount(nullptr, dir, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                    give_up(dir);
            }
            // The working directory as seen through the new mounts.
            if (chdir(work.c_str()) != 0)
                give_up("chdir");
            become_nobody();
        }};
    run_result result = run("zarn-nm", {"@" + file}, options);
    if (result.exit_code == 125 && result.err.rfind(marker, 0) == 0)
        GTEST_SKIP() << result.err;
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const strings args = recorded_args(work + "/record");
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[1].rfind("@./cc", 0), 0u) << args[1];
    EXPECT_EQ(args[1].size(), std::string("@./ccXXXXXX").size()) << args[1];
    EXPECT_EQ(read_file(work + "/record.rsp"), plugin_lines() + "x.o\na\\ b\n");
    EXPECT_EQ(list_dir(work), (strings{"record", "record.fds", "record.rsp", "record.signals"}));
    EXPECT_EQ(list_dir(locked), strings{});
}
#endif // __linux__

// How the tool ended, as each program run with and without a response file
// must pass it on: the status, the report, and no response file left.
struct tool_outcome {
    const char* what;
    std::string tool_text; // empty: the recording tool
    std::map<std::string, std::optional<std::string>> env;
    int exit_code;
    std::string message;
};

// Each program, with and without a response file, for each outcome. TOOL in a
// message stands for the tool's path.
class ProgramToolEndTest : public ProgramTest {
  protected:
    void expect_outcomes(const std::vector<tool_outcome>& outcomes) const {
        const std::string file = rsp("args", "x.o\n");
        const char* const programs[][2] = {{"zarn-nm", "nm"}, {"zarn-ar", "ar"}};
        for (const auto& [program, tool] : programs) {
            for (const tool_outcome& c : outcomes) {
                if (c.tool_text.empty())
                    tree.add_tool(tool);
                else
                    write_file(tree.tool_dir + "/" + tool, c.tool_text, 0755);
                std::string message = c.message;
                if (const auto at = message.find("TOOL"); at != std::string::npos)
                    message.replace(at, 4, tree.found_tool_path(tool));
                for (const std::string& arg : {"@" + file, std::string("x.o")}) {
                    SCOPED_TRACE(std::string(program) + " " + arg + ": " + c.what);
                    const run_result result = run(program, {arg}, {.env = c.env});
                    EXPECT_EQ(result.exit_code, c.exit_code);
                    EXPECT_EQ(result.err, message);
                    EXPECT_EQ(temp_files(), strings{});
                }
            }
        }
    }
};

TEST_F(ProgramToolEndTest, ToolsEndIsPassedOnAndTheFileRemoved) {
    const std::string report_15 =
        std::string("TOOL terminated with signal 15 [") + strsignal(15) + "]\n";
    const std::string report_9 =
        std::string("TOOL terminated with signal 9 [") + strsignal(9) + "]\n";
    expect_outcomes({
        {"exits with 4", "", {{"RECORD_EXIT", "4"}}, 4, ""},
        {"ended by SIGTERM", "", {{"RECORD_SIGNAL", "15"}}, 1, report_15},
        {"ended by SIGKILL", "", {{"RECORD_SIGNAL", "9"}}, 1, report_9},
    });
}

// A tool that cannot be started: a file that is no program, a script whose
// interpreter is missing, and one whose interpreter may not be executed.
// NoQemu_: a failed exec must be reported by posix_spawn; under qemu-user
// the emulated child exits with status 127 instead.
TEST_F(ProgramToolEndTest, NoQemu_ToolThatCannotStartIsReportedAndTheFileRemoved) {
    const std::string not_executable = temp.file("not-executable");
    write_file(not_executable, "#!/bin/sh\n", 0644);
    const std::string failed = "Error running TOOL: posix_spawnp\n";
    expect_outcomes({
        {"not a program", "not a program\n", {}, 1, failed},
        {"missing interpreter", "#!/nonexistent/interpreter\n", {}, 1, failed},
        {"interpreter not executable", "#!" + not_executable + "\n", {}, 1, failed},
    });
}

// Opens fifo for writing as soon as a reader waits on it; false after the
// deadline. A reader blocked in open counts, so this never blocks.
bool open_writer_when_read(const std::string& fifo, int* fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        *fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (*fd >= 0)
            return true;
        if (errno != ENXIO)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The wrapper looks the tool up, then expands @files, then starts the tool.
// An @file that is a FIFO holds it in its open until a writer comes: the first
// FIFO tells us the lookup is over, the tool is deleted, and the second FIFO
// lets the wrapper go on. Both are kept (they cannot be measured); the normal
// file after them makes a response file, which must be removed.
// NoQemu_: a failed exec must be reported by posix_spawn; under qemu-user
// the emulated child exits with status 127 instead.
TEST_F(ProgramFaultTest, NoQemu_ToolThatVanishesBeforeItsStartIsReported) {
    const std::string first = temp.file("first-fifo");
    const std::string second = temp.file("second-fifo");
    ASSERT_EQ(mkfifo(first.c_str(), 0666), 0);
    ASSERT_EQ(mkfifo(second.c_str(), 0666), 0);
    const std::string file = rsp("args", "x.o\n");
    const std::string tool = tree.tool_dir + "/nm";

    std::atomic<int> step{0};
    std::thread helper([&] {
        int first_fd = -1;
        int second_fd = -1;
        if (!open_writer_when_read(first, &first_fd))
            return;
        step = 1;
        if (unlink(tool.c_str()) != 0)
            return;
        step = 2;
        if (open_writer_when_read(second, &second_fd))
            step = 3;
        close(first_fd);
        close(second_fd);
    });
    run_result result = run("zarn-nm", {"@" + first, "@" + second, "@" + file});
    helper.join();
    ASSERT_EQ(step, 3);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error running " + tree.found_tool_path("nm") + ": posix_spawnp\n");
    EXPECT_FALSE(tool_ran());
    EXPECT_EQ(temp_files(), strings{});
}

// Hostile @file arguments, run as nobody so that an unreadable file is one.
TEST_F(ProgramFaultTest, HostileArgumentFiles) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the wrapper as another user";
    const std::string self = temp.file("self");
    write_file(self, "x @" + self + "\n");
    const std::string dir = temp.file("dir");
    make_dirs(dir);
    const std::string secret = rsp("secret", "never read\n");
    chmod(secret.c_str(), 0);
    const std::string fifo = temp.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    // A writer (and a reader, so that the FIFO may hold data) is there: the
    // wrapper's open does not block, and its measuring fails.
    const int fifo_fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo_fd, 0);
    ASSERT_EQ(write(fifo_fd, "a b\n", 4), 4);

    strings missing_1999;
    for (int i = 0; i < 1999; ++i)
        missing_1999.push_back("@" + temp.file("missing" + std::to_string(i)));
    strings missing_2000 = missing_1999;
    missing_2000.push_back("@" + temp.file("missing-last"));

    const std::string nm = tree.program("zarn-nm");
    struct hostile_case {
        const char* what;
        const char* program;
        strings args;
        std::string err;                // exact standard error
        std::optional<strings> to_tool; // the tool's user arguments; none: not started
    };
    const hostile_case cases[] = {
        {"1999 @ arguments", "zarn-nm", missing_1999, "", missing_1999},
        {"2000 @ arguments", "zarn-nm", missing_2000,
         nm + ": error: too many @-files encountered\n", std::nullopt},
        {"a file naming itself",
         "zarn-nm",
         {"@" + self},
         nm + ": error: too many @-files encountered\n",
         std::nullopt},
        {"a directory",
         "zarn-nm",
         {"a.o", "@" + dir},
         nm + ": error: @-file refers to a directory\n",
         std::nullopt},
        {"an unreadable file", "zarn-nm", {"@" + secret, "a.o"}, "", strings{"@" + secret, "a.o"}},
        // ar's dash keeps the recording tool from reading the FIFO, which
        // with our writer open would never end.
        {"a FIFO with a writer", "zarn-ar", {"@" + fifo}, "", strings{"-@" + fifo}},
    };
    for (const hostile_case& c : cases) {
        SCOPED_TRACE(c.what);
        forget_tool_run();
        run_result result = run(c.program, c.args, {.before_exec = become_nobody});
        EXPECT_EQ(result.exit_code, c.to_tool ? 0 : 1);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(tool_ran(), c.to_tool.has_value());
        if (c.to_tool) {
            const std::string tool = std::string(c.program) == "zarn-ar" ? "ar" : "nm";
            strings want = {tree.found_tool_path(tool), "--plugin", tree.found_plugin_path()};
            want.insert(want.end(), c.to_tool->begin(), c.to_tool->end());
            EXPECT_EQ(recorded_args(record), want);
            EXPECT_EQ(read_file(record + ".fds"), "");
        }
        EXPECT_EQ(temp_files(), strings{});
    }
    close(fifo_fd);
}

// About 100 MB of object paths in one response file reach the tool whole,
// through the wrapper's own response file. The peak memory this takes is
// measured by bench/fault_memory.sh, not here.
TEST_F(ProgramFaultTest, HundredMegabyteResponseFileIsHandedOnWhole) {
    std::string text;
    text.reserve(100u << 20);
    char line[96];
    for (int i = 0; text.size() < (100u << 20); ++i) {
        const int n = std::snprintf(
            line, sizeof line, "build/objects/module%04d/translation_unit_%08d.o\n", i % 1000, i);
        text.append(line, static_cast<std::size_t>(n));
    }
    const std::string big = rsp("big", text);
    run_result result = run("zarn-nm", {"-g", "@" + big});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const strings args = recorded_args(record);
    ASSERT_EQ(args.size(), 2u);
    const std::string handed = read_file(record + ".rsp");
    EXPECT_EQ(handed.size(), plugin_lines().size() + 3 + text.size());
    EXPECT_TRUE(handed == plugin_lines() + "-g\n" + text) << "the handed file differs";
    EXPECT_EQ(temp_files(), strings{});
}

// Runs of random outcomes, seeded so that a failure repeats: normal exits of
// any status, deaths by signal, failed starts (a -B prefix whose tool is no
// program), with and without response files. After each the tool has held no
// descriptor but 0, 1 and 2, and no temporary file is left.
// NoQemu_: a failed exec must be reported by posix_spawn; under qemu-user
// the emulated child exits with status 127 instead.
TEST_F(ProgramFaultTest, NoQemu_RandomOutcomesLeaveNoDescriptorAndNoFile) {
    const std::string broken = temp.file("broken");
    make_dirs(broken);
    write_file(broken + "/" + ZARN_PLUGIN_FILE_NAME, "plugin");
    for (const char* tool : {"ar", "nm", "ranlib"})
        write_file(broken + "/" + tool, "not a program\n", 0755);
    const std::string file = rsp("args", "x.o 'with space' @" + temp.file("missing") + "\n");

    constexpr unsigned seed = 20240613;
    std::mt19937 random(seed);
    auto pick = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const char* const programs[] = {"zarn-ar", "zarn-nm", "zarn-ranlib"};
    const char* const tools[] = {"ar", "nm", "ranlib"};
    const int signals[] = {SIGTERM, SIGKILL, SIGINT, SIGHUP, SIGUSR1, SIGABRT, SIGSEGV};

    for (int run_number = 0; run_number < 1000; ++run_number) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run_number));
        forget_tool_run();
        const int which = pick(3);
        const std::string tool = tree.found_tool_path(tools[which]);
        strings args;
        if (pick(2) == 0)
            args.push_back("@" + file);
        else if (pick(2) == 0)
            args.push_back("@" + temp.file("missing"));
        args.push_back("-t");
        run_options options;
        int want_status = 1;
        std::string want_err;
        const int outcome = pick(10);
        if (outcome < 5) {
            want_status = pick(256);
            options.env["RECORD_EXIT"] = std::to_string(want_status);
        } else if (outcome < 8) {
            const int sig = signals[pick(static_cast<int>(std::size(signals)))];
            options.env["RECORD_SIGNAL"] = std::to_string(sig);
            want_err = tool + " terminated with signal " + std::to_string(sig) + " [" +
                       strsignal(sig) + "]";
        } else {
            args.insert(args.begin(), "-B" + broken);
            want_err = "Error running " + broken + "/" + tools[which] + ": posix_spawnp\n";
        }
        run_result result = run(programs[which], args, options);
        ASSERT_EQ(result.exit_code, want_status) << result.err;
        if (options.env.count("RECORD_SIGNAL")) {
            // A core may be dumped, whatever the tool's limit, when cores go to a pipe.
            EXPECT_TRUE(result.err == want_err + "\n" || result.err == want_err + ", core dumped\n")
                << result.err;
        } else {
            EXPECT_EQ(result.err, want_err);
        }
        EXPECT_EQ(tool_ran(), outcome < 8);
        if (tool_ran()) {
            ASSERT_EQ(read_file(record + ".fds"), "");
        }
        ASSERT_EQ(temp_files(), strings{});
    }
}

} // namespace
} // namespace zarn::test
