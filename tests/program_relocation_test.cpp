// SPDX-License-Identifier: BSD-2-Clause
// A moved installation tree keeps working however the program is started.
#include "tests/program_fixture.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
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

// A child of this process that becomes nobody and runs body, which must not
// return; killed and collected when the object goes away.
class nobody_process {
  public:
    template <class Body> explicit nobody_process(Body body) : pid_(fork()) {
        if (pid_ == 0) {
            become_nobody();
            body();
            _exit(0);
        }
    }
    ~nobody_process() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    nobody_process(const nobody_process&) = delete;
    nobody_process& operator=(const nobody_process&) = delete;
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_;
};

// Directories nested under a directory, each reached from the one above by
// a descriptor, so that a chain longer than PATH_MAX can be made and removed.
class nested_dirs {
  public:
    nested_dirs(const std::string& top, const std::string& name, int count) : name_(name) {
        fds_.push_back(open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int i = 0; i < count && fds_.back() >= 0; ++i) {
            mkdirat(fds_.back(), name.c_str(), 0755);
            fds_.push_back(openat(fds_.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
    }
    ~nested_dirs() {
        unlinkat(fds_.back(), "zarn-nm", 0);
        for (std::size_t i = fds_.size() - 1; i > 0; --i) {
            close(fds_[i]);
            unlinkat(fds_[i - 1], name_.c_str(), AT_REMOVEDIR);
        }
        close(fds_.front());
    }
    nested_dirs(const nested_dirs&) = delete;
    nested_dirs& operator=(const nested_dirs&) = delete;
    bool made() const { return fds_.back() >= 0; }
    int deepest() const { return fds_.back(); }

  private:
    std::string name_;
    std::vector<int> fds_;
};

// Whether two names lead to the same file: a fixture shows with it that a
// name it made leads to the genuine program.
bool same_file(const std::string& a, const std::string& b) {
    struct stat x, y;
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

// ./zarn-nm is a relative link of 4,082 bytes through nested directories to
// the genuine program: followed it is the running program, but it cannot be
// resolved (ENAMETOOLONG), and kept as it stands it would make the working
// directory's parent, where another tree is planted, the installation. The
// program goes by its record, as a bare name found through an empty element
// of PATH and as the relative path.
TEST_F(ProgramHostileParentTest, NameTooLongToResolveIsNeverUsedAsItStands) {
    const std::string component(162, 'd');
    // 25 times the component and its '/', then "zarn-nm": 4,082 bytes.
    const nested_dirs chain(work, component, 25);
    ASSERT_TRUE(chain.made()) << std::strerror(errno);
    ASSERT_EQ(symlinkat(tree.program("zarn-nm").c_str(), chain.deepest(), "zarn-nm"), 0);
    std::string body;
    for (int i = 0; i < 25; ++i)
        body += component + "/";
    body += "zarn-nm";
    ASSERT_EQ(body.size(), 4082u);
    const std::string link = work + "/zarn-nm";
    ASSERT_EQ(symlink(body.c_str(), link.c_str()), 0) << std::strerror(errno);
    // The fixture's own checks: the link leads to the program, and realpath
    // cannot resolve it.
    ASSERT_TRUE(same_file(link, tree.program("zarn-nm")));
    char resolved[PATH_MAX];
    errno = 0;
    ASSERT_EQ(realpath(link.c_str(), resolved), nullptr);
    ASSERT_EQ(errno, ENAMETOOLONG);
    for (const char* argv0 : {"zarn-nm", "./zarn-nm"}) {
        SCOPED_TRACE(argv0);
        unlink(marker.c_str());
        run_options opts = options({{"PATH", ":/usr/bin:/bin"}});
        opts.argv0 = argv0;
        opts.cwd = work;
        run_result result = run_program(tree.program("zarn-nm"), {"x.o"}, opts);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_FALSE(file_exists(marker));
        EXPECT_EQ(recorded_args(record), expected_from(tree));
    }
}

// nobody renames links over ./zarn-nm in the working directory in a loop,
// in turn to the genuine program and to a copy in nobody's tree, while root
// runs the genuine program as ./zarn-nm: the name the program resolves may
// lead to either, whatever a test of it just before said. The tree is only
// ever the genuine one. The case shows that the link changed during the runs.
TEST_F(ProgramHostileParentTest, LinkRenamedOverInALoopNeverGivesAnotherTree) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the renaming as nobody";
    const install_tree planted{hostile};
    planted.add_program("zarn-nm");
    ASSERT_EQ(chown(work.c_str(), nobody_uid, nobody_uid), 0);
    auto* flips = static_cast<std::atomic<long>*>(mmap(nullptr, sizeof(std::atomic<long>),
                                                       PROT_READ | PROT_WRITE,
                                                       MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(flips, MAP_FAILED);
    new (flips) std::atomic<long>(0);
    const std::string targets[] = {tree.program("zarn-nm"), planted.program("zarn-nm")};
    const std::string next = work + "/next", link = work + "/zarn-nm";
    ASSERT_EQ(symlink(targets[0].c_str(), link.c_str()), 0);
    {
        const nobody_process flipper([&] {
            for (long i = 0;; ++i) {
                unlink(next.c_str());
                if (symlink(targets[i % 2].c_str(), next.c_str()) != 0 ||
                    rename(next.c_str(), link.c_str()) != 0)
                    _exit(1);
                flips->fetch_add(1);
            }
        });
        ASSERT_GT(flipper.pid(), 0);
        constexpr int runs = 300;
        int runs_during_flips = 0;
        for (int run = 0; run < runs; ++run) {
            run_options opts = options({{"PATH", "/usr/bin:/bin"}});
            opts.argv0 = "./zarn-nm";
            opts.cwd = work;
            const long before = flips->load();
            run_result result = run_program(tree.program("zarn-nm"), {"x.o"}, opts);
            // Two renames at least: the link led to each target during the run.
            if (flips->load() - before >= 2)
                ++runs_during_flips;
            ASSERT_EQ(result.exit_code, 0) << "run " << run << ": " << result.err;
            ASSERT_FALSE(file_exists(marker)) << "run " << run;
            ASSERT_EQ(recorded_args(record), expected_from(tree)) << "run " << run;
        }
        EXPECT_GT(runs_during_flips, runs / 2) << "the link was seldom renamed during a run";
    }
    munmap(flips, sizeof(std::atomic<long>));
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

// Writes text to a file of /proc/self, as a user namespace's maps are set.
bool write_proc_self(const char* name, const std::string& text) {
    const int fd = open((std::string("/proc/self/") + name).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// In a user and mount namespace of its own, nobody binds the genuine bin
// directory over the one of nobody's tree and holds the program open through
// it; ./zarn-nm is a link to that descriptor's /proc/PID/fd entry. Followed,
// the link is the running program; read, it names nobody's directory, where
// in root's namespace nobody's copy lies with nobody's tree around it; and
// started through the link, the system's own record names that directory
// too. The programs never take nobody's tree: reached as ./zarn-nm or as a
// bare name, the record of the genuine program gives the genuine tree;
// started through the link, with no name that is the running program, the
// built-in directories.
// NoQemu_: qemu-user answers /proc/self/exe with the path it was started
// with, not the kernel's record.
TEST_F(ProgramHostileParentTest, NoQemu_LinkToAnotherNamespacesDescriptorNeverGivesItsTree) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start nobody's namespace";
    const install_tree planted{hostile};
    planted.add_program("zarn-nm");
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    const std::string genuine_bin = tree.bin_dir, nobodys_bin = planted.bin_dir;
    const std::string held = nobodys_bin + "/zarn-nm";
    const nobody_process holder([&] {
        close(report[0]);
        int fd = -1;
        // Changed ids make a process undumpable, and its /proc/self files
        // root's: the maps could not be written.
        if (prctl(PR_SET_DUMPABLE, 1) == 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
            write_proc_self("uid_map", "0 " + std::to_string(nobody_uid) + " 1\n") &&
            write_proc_self("setgroups", "deny") &&
            write_proc_self("gid_map", "0 " + std::to_string(nobody_uid) + " 1\n") &&
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount(genuine_bin.c_str(), nobodys_bin.c_str(), nullptr, MS_BIND, nullptr) == 0)
            fd = open(held.c_str(), O_RDONLY);
        const int sent = fd >= 0 ? fd : -errno;
        (void)!write(report[1], &sent, sizeof sent);
        close(report[1]);
        for (;;)
            pause();
    });
    close(report[1]);
    ASSERT_GT(holder.pid(), 0);
    int fd = 0;
    const bool reported = read(report[0], &fd, sizeof fd) == sizeof fd;
    close(report[0]);
    ASSERT_TRUE(reported) << "nobody's process ended before it reported";
    if (fd < 0)
        GTEST_SKIP() << "no user and mount namespace for nobody: " << std::strerror(-fd);
    const std::string entry = "/proc/" + std::to_string(holder.pid()) + "/fd/" + std::to_string(fd);
    const std::string link = work + "/zarn-nm";
    ASSERT_EQ(symlink(entry.c_str(), link.c_str()), 0);
    // The fixture's own checks: the link is the genuine program, and read it
    // names nobody's copy.
    ASSERT_TRUE(same_file(link, tree.program("zarn-nm")));
    char text[PATH_MAX];
    const ssize_t length = readlink(entry.c_str(), text, sizeof text - 1);
    ASSERT_GT(length, 0);
    ASSERT_EQ(std::string(text, static_cast<std::size_t>(length)), held);
    ASSERT_FALSE(same_file(held, tree.program("zarn-nm")));

    struct start_case {
        const char* what;
        std::string program;
        const char* argv0;
    };
    const start_case cases[] = {
        {"the genuine program as ./zarn-nm", tree.program("zarn-nm"), "./zarn-nm"},
        {"the genuine program as a bare name", tree.program("zarn-nm"), "zarn-nm"},
        {"started through the link", link, "./zarn-nm"},
    };
    const bool built_in_exists =
        file_exists(std::string(ZARN_STANDARD_LIBEXEC_DIR) + ZARN_TARGET_TRIPLE);
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(marker.c_str());
        forget_tool_run();
        run_options opts = options({{"PATH", ":/usr/bin:/bin"}});
        opts.argv0 = c.argv0;
        opts.cwd = work;
        run_result result = run_program(c.program, {"x.o"}, opts);
        EXPECT_FALSE(file_exists(marker));
        if (c.program != link) {
            EXPECT_EQ(result.exit_code, 0) << result.err;
            EXPECT_EQ(recorded_args(record), expected_from(tree));
        } else if (!built_in_exists) {
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.err, std::string(c.argv0) + ": Cannot find plugin '" +
                                      ZARN_PLUGIN_FILE_NAME + "'\n");
        }
    }
}
#endif

} // namespace
} // namespace zarn::test
