// SPDX-License-Identifier: BSD-2-Clause
// A moved installation tree keeps working however the program is started.
#include "tests/program_fixture.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

namespace zarn::test {
namespace {

using strings = std::vector<std::string>;

class ProgramRelocationTest : public ProgramTest {
  protected:
    // A space in the path: trees are unpacked anywhere.
    ProgramRelocationTest() : ProgramTest("moved tree") {}

    std::string elsewhere = temp.file("elsewhere");

    void SetUp() override {
        ProgramTest::SetUp();
        make_dirs(elsewhere);
    }
    void fill_tree() override {
        tree.add_program("zarn-nm");
        tree.add_tool("nm");
        tree.add_plugin();
    }

    run_options options(std::map<std::string, std::optional<std::string>> env = {}) const {
        return with_env({.env = std::move(env)});
    }

    strings expected_from(const install_tree& found_in) const {
        return {found_in.found_tool_path("nm"), "--plugin", found_in.found_plugin_path(), "x.o"};
    }
};

TEST_F(ProgramRelocationTest, AbsolutePath) {
    run_result result = run_program(tree.program("zarn-nm"), {"x.o"}, options());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(recorded_args(record), expected_from(tree));
}

TEST_F(ProgramRelocationTest, RelativePathFromAnotherDirectory) {
    run_options opts = options();
    opts.cwd = elsewhere;
    opts.argv0 = "../moved tree/bin/zarn-nm";
    run_result result = run_program(tree.program("zarn-nm"), {"x.o"}, opts);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(recorded_args(record), expected_from(tree));
}

TEST_F(ProgramRelocationTest, FoundThroughPath) {
    run_options opts = options({{"PATH", "/nonexistent::" + tree.bin_dir}});
    opts.cwd = elsewhere;
    opts.argv0 = "zarn-nm"; // as a shell started it after a PATH search
    run_result result = run_program(tree.program("zarn-nm"), {"x.o"}, opts);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(recorded_args(record), expected_from(tree));
}

TEST_F(ProgramRelocationTest, SymbolicLinkInAnotherDirectory) {
    std::string link = elsewhere + "/zarn-nm";
    ASSERT_EQ(symlink(tree.program("zarn-nm").c_str(), link.c_str()), 0);
    run_result result = run_program(link, {"x.o"}, options());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(recorded_args(record), expected_from(tree));
}

TEST_F(ProgramRelocationTest, ExecPrefixNamesTheTree) {
    // Started from a copy outside any tree, the variable alone leads to it.
    std::string loose = elsewhere + "/wrapper";
    copy_file(tree.program("zarn-nm"), loose);
    run_result result =
        run_program(loose, {"x.o"}, options({{"ZARN_EXEC_PREFIX", tree.bin_dir + "/"}}));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(recorded_args(record), expected_from(tree));
}

TEST_F(ProgramRelocationTest, TreeMovedAsAWholeKeepsWorking) {
    std::string moved = temp.file("second place");
    ASSERT_EQ(rename(tree.root.c_str(), moved.c_str()), 0);
    install_tree now{moved};
    run_result result = run_program(now.program("zarn-nm"), {"x.o"}, options());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(recorded_args(record), expected_from(now));
}

TEST_F(ProgramRelocationTest, BuiltInPlaceKeepsBuiltInDirectories) {
    // Taken to lie in the built-in bin directory, the program does not look
    // in the tree it was started from.
    run_result result = run_program(tree.program("zarn-nm"), {"x.o"},
                                    options({{"ZARN_EXEC_PREFIX", "/usr/local/bin/"}}));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              tree.program("zarn-nm") + ": Cannot find plugin '" + ZARN_PLUGIN_FILE_NAME + "'\n");
    EXPECT_FALSE(file_exists(record));
}

// Started with an element 0 that names no file (a bare name not in PATH, as
// `exec -a` or a parent's execve gives it; an empty one; a relative path to
// nothing; none at all), the program goes by the system's record of its own
// file. Taken relative to the working directory instead, the name would make
// the directory above it the installation: whoever may write there would
// choose the tool and the plugin. Such a tree is planted there and must not run.
class ProgramHostileParentTest : public ProgramRelocationTest {
  protected:
    std::string hostile = temp.file("hostile");
    std::string work = hostile + "/work";
    std::string marker = temp.file("hostile-tool-ran");

    void SetUp() override {
        ProgramRelocationTest::SetUp();
        const install_tree planted{hostile};
        write_file(planted.tool_dir + "/nm", "#!/bin/sh\necho ran > '" + marker + "'\n", 0755);
        planted.add_plugin();
        make_dirs(work);
    }

    run_options from_work(run_options opts) const {
        opts.env["PATH"] = "/usr/bin:/bin";
        opts.cwd = work;
        return opts;
    }
};

TEST_F(ProgramHostileParentTest, ElementZeroThatNamesNoFileFallsBackToTheRunningProgram) {
    struct start_case {
        const char* what;
        run_options opts;
    };
    const start_case cases[] = {
        {"bare name not in PATH", {.argv0 = "zarn-nm"}},
        {"empty element 0", {.empty_argv0 = true}},
        {"relative path to nothing", {.argv0 = "../bin/zarn-nm"}},
        {"no element 0", {.no_argv0 = true}},
    };
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(record.c_str());
        run_options opts = from_work(options());
        opts.argv0 = c.opts.argv0;
        opts.empty_argv0 = c.opts.empty_argv0;
        opts.no_argv0 = c.opts.no_argv0;
        // Without element 0 there is no element 1 either: the tool gets no file.
        const strings args = c.opts.no_argv0 ? strings{} : strings{"x.o"};
        run_result result = run_program(tree.program("zarn-nm"), args, opts);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_FALSE(file_exists(marker));
        strings want = expected_from(tree);
        if (c.opts.no_argv0)
            want.pop_back();
        EXPECT_EQ(recorded_args(record), want);
    }
}

// A bare element 0 (exec -a zarn-nm .../zarn-nm) is only a question where
// the system records the running program: PATH, whose empty element is the
// working directory, may give a copy of the program planted there with its
// tree around it, or a link of whoever owns a directory of PATH's. The record
// answers, whatever PATH holds: even a hard link to the running program in
// PATH does not stand for it.
TEST_F(ProgramHostileParentTest, BareNameIsAnsweredByTheSystemsRecord) {
    const install_tree planted{hostile};
    planted.add_program("zarn-nm");
    chmod(planted.bin_dir.c_str(), 0777);
    const install_tree linked{temp.file("linked tree")};
    linked.add_tool("nm");
    linked.add_plugin();
    ASSERT_EQ(link(tree.program("zarn-nm").c_str(), linked.program("zarn-nm").c_str()), 0)
        << std::strerror(errno);
    const std::string paths[] = {
        "/usr/bin:/bin:",
        "",
        ":" + linked.bin_dir,
        linked.bin_dir + ":",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE("PATH '" + path + "'");
        unlink(marker.c_str());
        run_options opts = options({{"PATH", path}});
        opts.argv0 = "zarn-nm";
        opts.cwd = planted.bin_dir;
        run_result result = run_program(tree.program("zarn-nm"), {"x.o"}, opts);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_FALSE(file_exists(marker));
        EXPECT_EQ(recorded_args(record), expected_from(tree));
    }
}

// ZARN_EXEC_PREFIX empty, or without a '/', makes the program's path a bare
// name as well (the value joined to the program's name), and the same rule
// holds: neither a planted copy of that name in a shared (1777) working
// directory, which an empty element of PATH gives, nor a hard link to the
// running program under that name counts; the system's record does.
TEST_F(ProgramHostileParentTest, BareNameFromTheExecPrefixIsAnsweredByTheSystemsRecord) {
    const install_tree planted{hostile};
    planted.add_program("zarn-nm");
    copy_file(planted.program("zarn-nm"), planted.program("x-zarn-nm"));
    chmod(planted.bin_dir.c_str(), 01777);
    const install_tree linked{temp.file("linked tree")};
    linked.add_tool("nm");
    linked.add_plugin();
    for (const char* name : {"zarn-nm", "x-zarn-nm"})
        ASSERT_EQ(link(tree.program("zarn-nm").c_str(), linked.program(name).c_str()), 0)
            << std::strerror(errno);
    struct prefix_case {
        const char* prefix;
        std::string path;
    };
    const prefix_case cases[] = {
        {"", "/usr/bin:/bin:"},     {"x-", "/usr/bin:/bin:"},     {"", ":"}, {"x-", ":"},
        {"", ":" + linked.bin_dir}, {"x-", ":" + linked.bin_dir},
    };
    for (const prefix_case& c : cases) {
        SCOPED_TRACE("ZARN_EXEC_PREFIX '" + std::string(c.prefix) + "', PATH '" + c.path + "'");
        unlink(marker.c_str());
        run_options opts = options({{"PATH", c.path}, {"ZARN_EXEC_PREFIX", c.prefix}});
        opts.cwd = planted.bin_dir;
        run_result result = run_program(tree.program("zarn-nm"), {"x.o"}, opts);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_FALSE(file_exists(marker));
        EXPECT_EQ(recorded_args(record), expected_from(tree));
    }
}

#ifdef __linux__
// Where the system's record cannot be read (here /proc hidden in a private
// mount namespace) the built-in directories are used, never the parent.
// NoQemu_: hiding /proc takes the program's own path away; qemu-user answers
// /proc/self/exe itself.
TEST_F(ProgramHostileParentTest, NoQemu_WithoutTheSystemsRecordTheBuiltInDirectoriesAreUsed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace";
    if (file_exists(std::string(ZARN_STANDARD_LIBEXEC_DIR) + ZARN_TARGET_TRIPLE))
        GTEST_SKIP() << "the built-in installation exists on this machine";
    const std::string marker_text = "mount namespace unavailable: ";
    run_options opts = from_work(options());
    opts.argv0 = "zarn-nm";
    opts.before_exec = [&marker_text] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
            const std::string text = marker_text + std::strerror(errno) + "\n";
            (void)!write(2, text.data(), text.size());
            _exit(125);
        }
    };
    run_result result = run_program(tree.program("zarn-nm"), {"x.o"}, opts);
    if (result.exit_code == 125 && result.err.rfind(marker_text, 0) == 0)
        GTEST_SKIP() << result.err;
    EXPECT_EQ(result.exit_code, 1);
    const std::string message =
        std::string("zarn-nm: Cannot find plugin '") + ZARN_PLUGIN_FILE_NAME + "'\n";
#ifdef ZARN_TEST_ASAN
    // The sanitizer's runtime reads /proc too, and warns about it.
    EXPECT_NE(("\n" + result.err).find("\n" + message), std::string::npos) << result.err;
#else
    EXPECT_EQ(result.err, message);
#endif
    EXPECT_FALSE(file_exists(marker));
    EXPECT_FALSE(file_exists(record));
}
#endif

} // namespace
} // namespace zarn::test
