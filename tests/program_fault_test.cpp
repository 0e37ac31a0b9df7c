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
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#if defined(__linux__)
#include <sched.h> // unshare
#include <sys/inotify.h>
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

class ProgramFaultTest : public ProgramTest {
  protected:
    // The tool was handed a response file of six unique characters made
    // directly in dir, holding the plugin option and "x.o".
    void expect_handed_from(const std::string& dir) const {
        const strings args = recorded_args(record);
        ASSERT_EQ(args.size(), 2u);
        EXPECT_EQ(args[1].rfind("@" + dir + "/cc", 0), 0u) << args[1];
        EXPECT_EQ(args[1].size(), dir.size() + std::string("@/ccXXXXXX").size()) << args[1];
        EXPECT_EQ(read_file(record + ".rsp"), plugin_lines() + "x.o\n");
    }
};

// The file-size limit makes every write to a regular file fail; with SIGXFSZ
// ignored the write reports EFBIG instead of killing the wrapper. What fits in
// the stream's buffer fails only when the file is closed. The message names
// the file, which is gone: a half-written file must not stay behind. When
// standard error is a pipe without a reader, the message itself raises
// SIGPIPE: the wrapper ends by it, silently, as a direct call of a program
// that wrote there would, and the file is gone too.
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
        const std::string file = rsp("args", c.file_text);
        for (const bool stderr_read : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (stderr_read ? "" : ", standard error unread"));
            run_result result = run("zarn-nm", {"@" + file}, {.before_exec = [stderr_read] {
                                        std::signal(SIGXFSZ, SIG_IGN);
                                        const rlimit none = {0, 0};
                                        setrlimit(RLIMIT_FSIZE, &none);
                                        if (!stderr_read)
                                            close_reader_of_stderr();
                                    }});
            EXPECT_FALSE(tool_ran());
            EXPECT_EQ(temp_files(), strings{});
            if (!stderr_read) {
                EXPECT_EQ(result.term_signal, SIGPIPE) << "exit status " << result.exit_code;
                EXPECT_EQ(result.err, "");
                continue;
            }
            EXPECT_EQ(result.exit_code, 1);
            const std::string head = c.message + tmpdir + "/cc";
            EXPECT_EQ(result.err.rfind(head, 0), 0u) << result.err;
            EXPECT_EQ(result.err.size(), head.size() + 6 + 1) << result.err;
        }
    }
}

#if defined(__linux__)
// Linux only: inotify tells the test that the response file was made.
// Memory that runs out while the response file is being written ends the
// wrapper with the out-of-memory report; the file goes first. The address
// space limit is raised step by step from far too little until the run
// succeeds; inotify shows which runs made the file before they ran out, and
// at least one must have.
// NoQemu_: under qemu-user the limit applies to the emulator, whose own
// mappings have nothing to do with the emulated program's allocations.
TEST_F(ProgramFaultTest, NoQemu_MemoryRunningOutWhileWritingLeavesNoFile) {
#if defined(ZARN_TEST_ASAN)
    GTEST_SKIP() << "AddressSanitizer needs far more address space than any limit here leaves";
#endif
    // Long arguments: a text of a few MiB, few slots, so that the writer's
    // own block is what the memory must still hold once the file exists.
    std::string text;
    while (text.size() < (3u << 20))
        text += std::string(32768, 'a' + static_cast<char>(text.size() % 26)) + "\n";
    const std::string file = rsp("args", text);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, tmpdir.c_str(), IN_CREATE), 0);
    const auto file_was_made = [watch] {
        alignas(inotify_event) char events[4096];
        bool made = false;
        while (read(watch, events, sizeof events) > 0)
            made = true;
        return made;
    };

    int made_then_ran_out = 0;
    bool succeeded = false;
    for (rlim_t limit = 1u << 20; limit < (256u << 20) && !succeeded; limit += 128u << 10) {
        SCOPED_TRACE("address space limit " + std::to_string(limit));
        run_result result = run("zarn-nm", {"@" + file}, {.before_exec = [limit] {
                                    const rlimit space = {limit, limit};
                                    setrlimit(RLIMIT_AS, &space);
                                }});
        const bool made = file_was_made();
        succeeded = result.exit_code == 0;
        if (made && result.err.find("out of memory allocating") != std::string::npos) {
            ++made_then_ran_out;
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_FALSE(tool_ran());
        }
        ASSERT_EQ(temp_files(), strings{}) << result.err;
    }
    close(watch);
    EXPECT_TRUE(succeeded);
    EXPECT_GT(made_then_ran_out, 0) << "no run ran out of memory once the file existed";
}
#endif // __linux__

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
        expect_handed_from(tmpdir);
        EXPECT_EQ(temp_files(), strings{});
        EXPECT_EQ(list_dir(locked), strings{});
        EXPECT_EQ(list_dir(shared), strings{});
    }
}

// Whoever owns the temporary directory may rename a file of their own over
// the response file between its writing and the tool's open, sticky bit or
// not, and so choose the plugin that the tool loads. A TMPDIR owned by
// another user is passed over for TMP whatever its mode; one owned by the
// user or by root is taken. Run as root (nobody's directories) and as nobody
// (a third user's).
TEST_F(ProgramFaultTest, TemporaryDirectoryOwnedByAnotherUserIsPassedOver) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give directories to other users";
    constexpr uid_t third_user = 65533;
    const std::string file = rsp("args", "x.o\n");
    struct owner_case {
        const char* name;
        uid_t owner;
        mode_t mode;
        bool as_nobody;
        bool taken;
    };
    const owner_case cases[] = {
        {"nobody-private", nobody, 0700, false, false},
        {"nobody-readable", nobody, 0755, false, false},
        {"nobody-sticky", nobody, 01777, false, false},
        {"root-private", 0, 0700, false, true},
        {"third-user-sticky", third_user, 01777, true, false},
        {"nobody-own", nobody, 0700, true, true},
        {"root-sticky", 0, 01777, true, true},
    };
    for (const owner_case& c : cases) {
        SCOPED_TRACE(c.name + std::string(c.as_nobody ? ", run as nobody" : ", run as root"));
        const std::string dir = temp.file(c.name);
        make_dirs(dir);
        ASSERT_EQ(chown(dir.c_str(), c.owner, static_cast<gid_t>(-1)), 0) << std::strerror(errno);
        chmod(dir.c_str(), c.mode);
        run_options options{.env = {{"TMPDIR", dir}, {"TMP", tmpdir}}};
        if (c.as_nobody)
            options.before_exec = become_nobody;
        run_result result = run("zarn-nm", {"@" + file}, options);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        expect_handed_from(c.taken ? dir : tmpdir);
        EXPECT_EQ(list_dir(dir), strings{});
        EXPECT_EQ(temp_files(), strings{});
    }
}

// The tool opens the response file by a name that runs from "/" through
// every directory above it: whoever owns one of them, or may write to one
// without the sticky bit, can rename a directory of their own into its place
// between the file's creation and the tool's open. So TMPDIR is resolved and
// taken only when every directory on the way is root's or the user's and safe
// from others; the tool is handed the resolved name. A symbolic link chooses
// where the name leads, so every link met on the way, inside a link's target
// too, must be root's or the user's as well: one of nobody's, even to a
// directory of root's that mkdir -p made through it, passes the candidate
// over. Run as root, and as nobody for a directory of nobody's own inside a
// sticky one.
TEST_F(ProgramFaultTest, TemporaryDirectoryWithAnotherUsersDirectoryOnItsWayIsPassedOver) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give directories to other users";
    constexpr uid_t third_user = 65533;
    const auto dir = [this](const std::string& name, uid_t owner, mode_t mode) {
        const std::string path = temp.file(name);
        make_dirs(path);
        EXPECT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << std::strerror(errno);
        chmod(path.c_str(), mode);
        return path;
    };
    const auto link_of = [this](uid_t owner, const std::string& name, const std::string& target) {
        const std::string path = temp.file(name);
        EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0) << std::strerror(errno);
        EXPECT_EQ(lchown(path.c_str(), owner, owner), 0) << std::strerror(errno);
        return path;
    };
    const auto nobodys_link = [&](const std::string& name, const std::string& target) {
        return link_of(nobody, name, target);
    };
    dir("nobody's", nobody, 0755);
    const std::string below_nobodys = dir("nobody's/root's", 0, 0700);
    const std::string roots = dir("root's", 0, 0700);
    dir("group-writable", 0, 0775);
    const std::string below_group_writable = dir("group-writable/root's", 0, 0700);
    dir("third user's", third_user, 0755);
    const std::string below_third_users = dir("third user's/nobody's", nobody, 0700);
    // tmpdir is root's and sticky, as /tmp is.
    const std::string own_in_sticky = tmpdir + "/nobody's own";
    make_dirs(own_in_sticky);
    ASSERT_EQ(chown(own_in_sticky.c_str(), nobody, nobody), 0);
    chmod(own_in_sticky.c_str(), 0700);
    const std::string roots_in_sticky = tmpdir + "/root's own";
    make_dirs(roots_in_sticky);
    chmod(roots_in_sticky.c_str(), 0700);
    const std::string file = rsp("args", "x.o\n");
    struct way_case {
        const char* what;
        std::string tmpdir_value;
        std::string chosen; // empty: passed over for TMP
        bool as_nobody = false;
    };
    const way_case cases[] = {
        {"root's directory in nobody's", below_nobodys, ""},
        {"root's directory in a group-writable one", below_group_writable, ""},
        {"nobody's link in root's directory to root's", nobodys_link("nobody's link", roots), ""},
        {"nobody's link in nobody's directory to root's", nobodys_link("nobody's/link", roots), ""},
        {"nobody's link to root's directory in nobody's",
         nobodys_link("link into nobody's", below_nobodys), ""},
        {"root's link in root's directory to root's", link_of(0, "root's link", roots), roots},
        {"root's link to a path through nobody's link",
         link_of(0, "root's link on", temp.file("nobody's link") + "/."), ""},
        {"root's link to a relative path through nobody's link",
         link_of(0, "root's relative link", "./nobody's link"), ""},
        {"root's link to a path through root's link",
         link_of(0, "root's link on root's", temp.file("root's link") + "/"), roots},
        {"nobody's directory in a third user's, as nobody", below_third_users, "", true},
        {"nobody's own directory in a sticky one, as nobody", own_in_sticky, own_in_sticky, true},
        {"root's own directory in a sticky one", roots_in_sticky, roots_in_sticky},
    };
    for (const way_case& c : cases) {
        SCOPED_TRACE(c.what);
        forget_tool_run();
        run_options options{.env = {{"TMPDIR", c.tmpdir_value}, {"TMP", tmpdir}}};
        if (c.as_nobody)
            options.before_exec = become_nobody;
        run_result result = run("zarn-nm", {"@" + file}, options);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        expect_handed_from(c.chosen.empty() ? tmpdir : c.chosen);
        for (const std::string& place : {below_nobodys, roots, below_group_writable,
                                         below_third_users, own_in_sticky, roots_in_sticky})
            EXPECT_EQ(list_dir(place), strings{}) << place;
    }
    // The temporary directory's own listing holds the two directories alone.
    EXPECT_EQ(temp_files(), (strings{"nobody's own", "root's own"}));
}

// What another user who owns the directory above TMPDIR counts while racing
// the runs; shared with the test process.
struct race_counts {
    std::atomic<long> flips;   // times the link was pointed at the user's own directory
    std::atomic<long> planted; // files of the user's own put under a response file's name
};

// Runs as nobody until killed: points `link` (in nobody's directory) at
// `mine` and back at `roots` in a loop, and for every response file seen in
// `roots` puts a file of its own, holding `text`, under the same name in
// `mine`, so that a tool that opens the name through the link while it
// points at `mine` reads nobody's arguments.
[[noreturn]] void race_as_nobody(const std::string& link, const std::string& roots,
                                 const std::string& mine, const std::string& text,
                                 race_counts* counts) {
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
        _exit(126);
    const std::string spare = link + ".new";
    const auto point_at = [&](const std::string& target) {
        unlink(spare.c_str());
        if (symlink(target.c_str(), spare.c_str()) == 0)
            (void)!rename(spare.c_str(), link.c_str());
    };
    for (;;) {
        if (DIR* dir = opendir(roots.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                if (std::strncmp(entry->d_name, "cc", 2) != 0)
                    continue;
                const std::string planted = mine + "/" + entry->d_name;
                const int fd = open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd < 0)
                    continue;
                (void)!write(fd, text.data(), text.size());
                close(fd);
                counts->planted.fetch_add(1);
            }
            closedir(dir);
        }
        point_at(mine);
        counts->flips.fetch_add(1);
        sched_yield();
        point_at(roots);
    }
}

// The whole race, as another user would run it: TMPDIR names a link in
// nobody's directory that points at a directory of root's for a moment in
// every round; nobody repoints the link at a directory of their own in a loop
// and puts a file under each new response file's name there. Had the
// candidate been judged by where the link led at the time, some runs would
// make their file in root's directory and hand the tool a name nobody can
// shadow at best; nobody's link and nobody's directory pass it over in every
// round, so no run makes a file through it at all. A bounded number of runs,
// with a check that the racer raced.
TEST_F(ProgramFaultTest, AnotherUserRepointingALinkOnTheWayNeverGetsTheirFileRead) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to race as another user";
    const std::string att = temp.file("nobody's");
    make_dirs(att);
    ASSERT_EQ(chown(att.c_str(), nobody, nobody), 0);
    const std::string mine = att + "/mine";
    make_dirs(mine);
    ASSERT_EQ(chown(mine.c_str(), nobody, nobody), 0);
    // Readable by all, so that nobody sees the names made in it.
    const std::string roots = temp.file("root's");
    make_dirs(roots);
    chmod(roots.c_str(), 0755);
    const std::string link = att + "/tmp";
    ASSERT_EQ(symlink(roots.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), nobody, nobody), 0);
    const std::string nobodys_text = "--plugin\n" + temp.file("nobody's plugin.so") + "\nx.o\n";
    const std::string file = rsp("args", "x.o\n");

    void* shared = mmap(nullptr, sizeof(race_counts), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* counts = new (shared) race_counts{};
    std::fflush(nullptr);
    const pid_t racer = fork();
    ASSERT_GE(racer, 0);
    if (racer == 0)
        race_as_nobody(link, roots, mine, nobodys_text, counts);

    constexpr int runs = 300;
    int read_nobodys = 0;
    int failed = 0;
    int through_link = 0;
    for (int i = 0; i < runs; ++i) {
        run_result result =
            run("zarn-nm", {"@" + file}, {.env = {{"TMPDIR", link}, {"TMP", tmpdir}}});
        if (result.exit_code != 0)
            ++failed;
        else if (read_file(record + ".rsp") != plugin_lines() + "x.o\n")
            ++read_nobodys;
        else if (recorded_args(record).at(1).rfind("@" + tmpdir + "/cc", 0) != 0)
            ++through_link;
    }
    kill(racer, SIGKILL);
    waitpid(racer, nullptr, 0);
    const long flips = counts->flips.load();
    const long planted = counts->planted.load();
    munmap(shared, sizeof(race_counts));

    EXPECT_EQ(read_nobodys, 0) << "of " << runs << " runs";
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(through_link, 0) << "of " << runs << " runs";
    // The racer raced: it repointed the link all along, and never saw a
    // response file made through it.
    EXPECT_GT(flips, runs);
    EXPECT_EQ(planted, 0);
    EXPECT_EQ(list_dir(roots), strings{});
    EXPECT_EQ(temp_files(), strings{});
}

// What the creation needs, and whose directories are one's own, is asked for
// the effective user, as the creation acts: with the real user root and the
// effective one nobody (as `setpriv --ruid=0 --euid=65534` starts it), root's
// private TMP is passed over for TEMP, and nobody's private TMP is taken.
// TMP, as the C library drops TMPDIR from the environment of a program whose
// real and effective users differ.
TEST_F(ProgramFaultTest, TemporaryDirectoryIsTestedWithTheEffectiveIds) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the wrapper with another effective user";
    const std::string roots = temp.file("root's");
    make_dirs(roots);
    chmod(roots.c_str(), 0700);
    const std::string nobodys = temp.file("nobody's");
    make_dirs(nobodys);
    ASSERT_EQ(chown(nobodys.c_str(), nobody, nobody), 0);
    chmod(nobodys.c_str(), 0700);
    const std::string file = rsp("args", "x.o\n");
    for (const auto& [tmp, chosen] : {std::pair{roots, tmpdir}, std::pair{nobodys, nobodys}}) {
        SCOPED_TRACE(tmp);
        run_options options{.env = {{"TMPDIR", std::nullopt}, {"TMP", tmp}, {"TEMP", tmpdir}},
                            .before_exec = [] {
                                if (setreuid(0, nobody) != 0)
                                    _exit(126);
                            }};
        run_result result = run("zarn-nm", {"@" + file}, options);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        expect_handed_from(chosen);
        EXPECT_EQ(list_dir(roots), strings{});
        EXPECT_EQ(list_dir(nobodys), strings{});
        EXPECT_EQ(temp_files(), strings{});
    }
}

// Places that pass every test for root but take no new file (procfs, sysfs,
// devpts): the wrapper makes its file in the next place, and the call works
// as the direct one does.
TEST_F(ProgramFaultTest, PlaceThatTakesNoFileIsPassedOverForTheNext) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: for another user these places fail the tests before";
    const std::string file = rsp("args", "x.o\n");
    int tried = 0;
    for (const char* place : {"/proc", "/sys/fs", "/dev/pts"}) {
        struct stat info;
        if (stat(place, &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        ++tried;
        SCOPED_TRACE(place);
        forget_tool_run();
        run_result result =
            run("zarn-nm", {"@" + file}, {.env = {{"TMPDIR", place}, {"TMP", tmpdir}}});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        expect_handed_from(tmpdir);
        EXPECT_EQ(temp_files(), strings{});
    }
    if (tried == 0)
        GTEST_SKIP() << "none of /proc, /sys/fs and /dev/pts is here";
}

// The response file is its owner's to read and write whatever the umask
// takes away: with 0477 or 0777 a tool that is not root could not read it.
// The wrapper and the tool run as nobody, so that the bits count.
TEST_F(ProgramFaultTest, ResponseFileIsReadableByTheToolWhateverTheUmask) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the wrapper as another user";
    const std::string file = rsp("args", "x.o 'a b'\n");
    for (const mode_t mask : {mode_t{0022}, mode_t{0077}, mode_t{0477}, mode_t{0777}}) {
        SCOPED_TRACE(mask);
        run_result result = run("zarn-nm", {"@" + file}, {.before_exec = [mask] {
                                    umask(mask);
                                    become_nobody();
                                }});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(record + ".rsp"), plugin_lines() + "x.o\na\\ b\n");
        EXPECT_EQ(read_file(record + ".modes"), "0600\n");
        EXPECT_EQ(temp_files(), strings{});
    }
}

// A TMPDIR whose name leaves no room for the file's name within PATH_MAX is
// passed over like any other unusable one: the name must hold '/', "cc",
// six characters and the terminator. At the limit it is still taken.
TEST_F(ProgramFaultTest, TemporaryDirectoryTooLongForAFileNameIsPassedOver) {
    const auto deep_dir = [this](std::size_t length) {
        std::string deep = tmpdir;
        while (deep.size() < length)
            deep += "/" + std::string(std::min<std::size_t>(200, length - deep.size() - 1), 'd');
        make_dirs(deep);
        return deep;
    };
    const std::string file = rsp("args", "x.o\n");
    const struct {
        std::size_t length;
        bool taken;
    } cases[] = {{PATH_MAX - 10, true}, {PATH_MAX - 9, false}, {4090, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string deep = deep_dir(c.length);
        ASSERT_EQ(deep.size(), c.length);
        const std::string other = temp.file("other");
        make_dirs(other);
        run_result result =
            run("zarn-nm", {"@" + file}, {.env = {{"TMPDIR", deep}, {"TMP", other}}});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        expect_handed_from(c.taken ? deep : other);
        EXPECT_EQ(list_dir(deep), strings{});
        EXPECT_EQ(list_dir(other), strings{});
    }
}

#if defined(__linux__)
// Linux only: unshare and Linux's mount make the private mount namespace.
// In a private mount namespace /tmp and /var/tmp are made read-only, which
// fails the write check even for root, and then the wrapper runs as nobody
// with the three variables pointing at a file, a missing path and a directory
// it may not write: the response file goes to the working directory, when
// that is nobody's own or root's and safe from others. One that a third user
// owns is refused: the tool does not run and nothing is left there. One that
// nobody may not write fails the creation, with the system's reason. Both end
// with status 1 and no core file, though core files are allowed.
TEST_F(ProgramFaultTest, NoUsableTemporaryDirectoryFallsBackToTheWorkingDirectory) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace";
    const std::string work = temp.file("work");
    const std::string locked = temp.file("locked");
    make_dirs(locked);
    chmod(locked.c_str(), 0555);
    const std::string file = rsp("args", "x.o 'a b'\n");
    const std::string plain_file = temp.file("plain-file");
    write_file(plain_file, "", 0777);
    constexpr uid_t third_user = 65533;
    const struct {
        mode_t mode;
        uid_t owner;
        const char* refusal; // null: taken
    } cases[] = {
        // Sticky: the working directory too is used only when that is safe.
        {01777, 0, nullptr},
        {0700, nobody, nullptr},
        {01777, third_user, "owned by another user"},
        {0755, 0, std::strerror(EACCES)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("owner " + std::to_string(c.owner));
        make_dirs(work);
        ASSERT_EQ(chown(work.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        chmod(work.c_str(), c.mode);
        run_options options{.env = {{"TMPDIR", plain_file},
                                    {"TMP", temp.file("missing")},
                                    {"TEMP", locked},
                                    {"RECORD_FILE", work + "/record"}},
                            .cwd = work,
                            .before_exec = [&work] {
                                read_only_temp_places(work);
                                // The working directory as seen through the new mounts.
                                if (chdir(work.c_str()) != 0)
                                    _exit(125);
                                const rlimit all = {RLIM_INFINITY, RLIM_INFINITY};
                                setrlimit(RLIMIT_CORE, &all);
                                become_nobody();
                            }};
        run_result result = run("zarn-nm", {"@" + file}, options);
        if (result.exit_code == 125 && result.err.rfind(namespace_unavailable, 0) == 0)
            GTEST_SKIP() << result.err;
        if (c.refusal != nullptr) {
            EXPECT_EQ(result.term_signal, 0);
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.err,
                      std::string("Cannot create temporary file in ./: ") + c.refusal + "\n");
            EXPECT_EQ(list_dir(work), strings{});
            continue;
        }
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const strings args = recorded_args(work + "/record");
        ASSERT_EQ(args.size(), 2u);
        EXPECT_EQ(args[1].rfind("@./cc", 0), 0u) << args[1];
        EXPECT_EQ(args[1].size(), std::string("@./ccXXXXXX").size()) << args[1];
        EXPECT_EQ(read_file(work + "/record.rsp"), plugin_lines() + "x.o\na\\ b\n");
        EXPECT_EQ(list_dir(work), (strings{"record", "record.fds", "record.modes", "record.rsp",
                                           "record.signals"}));
        EXPECT_EQ(list_dir(locked), strings{});
        for (const std::string& name : list_dir(work))
            unlink((work + "/" + name).c_str());
    }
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
// An @file that is a FIFO holds it until the FIFO's writer has closed it: the
// writer's open tells us the lookup is over, the tool is deleted, and the
// writer's text and close let the wrapper go on, through a response file,
// which must be removed.
// NoQemu_: a failed exec must be reported by posix_spawn; under qemu-user
// the emulated child exits with status 127 instead.
TEST_F(ProgramFaultTest, NoQemu_ToolThatVanishesBeforeItsStartIsReported) {
    const std::string fifo = temp.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const std::string tool = tree.tool_dir + "/nm";

    std::atomic<int> step{0};
    std::thread helper([&] {
        int fd = -1;
        if (!open_writer_when_read(fifo, &fd))
            return;
        step = 1;
        if (unlink(tool.c_str()) == 0 && write(fd, "x.o\n", 4) == 4)
            step = 2;
        close(fd);
    });
    run_result result = run("zarn-nm", {"@" + fifo});
    helper.join();
    ASSERT_EQ(step, 2);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error running " + tree.found_tool_path("nm") + ": posix_spawnp\n");
    EXPECT_FALSE(tool_ran());
    EXPECT_EQ(temp_files(), strings{});
}

// Starts program with args and env as posix_spawn does and waits for it;
// the spawn's error number (E2BIG for a line over the system's limit), or 0.
int spawn_and_wait(const std::string& program, const strings& args, const strings& env) {
    arg_list argv(args);
    arg_list envp(env);
    pid_t pid = -1;
    const int error_number =
        posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.get(), envp.get());
    if (error_number == 0)
        waitpid(pid, nullptr, 0);
    return error_number;
}

// A command line within a few bytes of the system's limit (ARG_MAX, read with
// sysconf) that the tool accepts when called directly: the plugin option and
// its path take it over the limit, so the wrapper's start fails with E2BIG
// and it hands the arguments on through a response file instead.
// NoQemu_: the spawn must report the failed exec; under qemu-user the
// emulated child exits with status 127, and the emulator's own arguments
// count against the limit.
TEST_F(ProgramFaultTest, NoQemu_CommandLineNearTheSystemsLimitIsHandedOnThroughAFile) {
    const long arg_max = sysconf(_SC_ARG_MAX);
    ASSERT_GT(arg_max, 0);
    const std::string tool = tree.found_tool_path("nm");
    const strings env = {"RECORD_FILE=" + record, "TMPDIR=" + tmpdir};
    // What a string costs in the limit: its bytes, its NUL and its pointer.
    const auto cost = [](const std::string& text) {
        return static_cast<long>(text.size() + 1 + sizeof(char*));
    };
    long used = static_cast<long>(tool.size() + 1) + cost(tool); // the file name, element 0
    for (const std::string& item : env)
        used += cost(item);
    constexpr long below_limit = 64;
    strings user_args;
    for (long left = arg_max - below_limit - used; left > 0;) {
        const long size = std::min<long>(100000, left - cost(""));
        ASSERT_GT(size, 0);
        user_args.push_back(std::string(static_cast<std::size_t>(size), 'a' + user_args.size()));
        left -= cost(user_args.back());
    }
    const long plugin_cost = cost("--plugin") + cost(tree.found_plugin_path());
    ASSERT_GT(plugin_cost, below_limit);

    strings direct = {tool};
    direct.insert(direct.end(), user_args.begin(), user_args.end());
    ASSERT_EQ(spawn_and_wait(tool, direct, env), 0) << "the direct call is refused";
    strings with_plugin = {tool, "--plugin", tree.found_plugin_path()};
    with_plugin.insert(with_plugin.end(), user_args.begin(), user_args.end());
    ASSERT_EQ(spawn_and_wait(tool, with_plugin, env), E2BIG) << "the plugin option fits after all";

    run_options options{.clear_env = true};
    run_result result = run("zarn-nm", user_args, options);
    ASSERT_EQ(result.exit_code, 0) << result.err.substr(0, 300);
    EXPECT_EQ(result.err, "");
    const strings args = recorded_args(record);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], tool);
    EXPECT_EQ(args[1].rfind("@" + tmpdir + "/cc", 0), 0u) << args[1];
    std::string handed = plugin_lines();
    for (const std::string& arg : user_args)
        handed += arg + "\n";
    EXPECT_TRUE(read_file(record + ".rsp") == handed) << "the handed file differs";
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
}

// Waits for a started program; past the deadline, opens and closes fifo for
// writing, which lets a reader blocked in its open (a tool handed the FIFO
// whose writer is gone) go on, and at last kills the program. *in_time tells
// whether it ended before the deadline.
run_result finish_before_deadline(const started_program& started, const std::string& fifo,
                                  bool* in_time) {
    const auto ended = [&started] {
        siginfo_t info = {};
        return waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOHANG | WNOWAIT) ==
                   0 &&
               info.si_pid == started.pid;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ended()) {
        const auto now = std::chrono::steady_clock::now();
        if (now > deadline) {
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                close(fd);
        }
        if (now > deadline + std::chrono::seconds(10))
            kill(started.pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    *in_time = std::chrono::steady_clock::now() <= deadline;
    return finish_program(started);
}

// A FIFO or a pipe is read to its end and handed on like a regular file, as
// zarn-ar rcs lib.a @<(find . -name '*.o') gives it: a FIFO whose writer
// writes once, more than a pipe holds, and closes; and standard input, a
// pipe, as /dev/stdin. Kept on the line instead, the FIFO would hold the tool
// in its open for ever, its writer gone: the run has a deadline.
TEST_F(ProgramFaultTest, FifoAndPipeArgumentFilesAreReadToTheirEnd) {
    std::string list;
    for (int i = 0; list.size() < 200000; ++i)
        list += "objects/part" + std::to_string(i) + ".o\n";
    const std::string fifo = temp.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const std::string handed = plugin_lines() + "-rcs\nlib.a\n" + list;
    // The tool got the whole list through the wrapper's own file, now gone.
    const auto expect_list_handed_on = [&](const run_result& result) {
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const strings args = recorded_args(record);
        ASSERT_EQ(args.size(), 2u);
        EXPECT_EQ(args[1].rfind("@" + tmpdir + "/cc", 0), 0u) << args[1];
        EXPECT_TRUE(read_file(record + ".rsp") == handed) << "the handed file differs";
        EXPECT_EQ(temp_files(), strings{});
    };
    {
        SCOPED_TRACE("FIFO");
        one_shot_writer writer(fifo, list);
        const started_program started = start_program(
            tree.program("zarn-ar"), {"rcs", "lib.a", "@" + fifo}, out_dir, with_env({}));
        bool in_time = false;
        const run_result result = finish_before_deadline(started, fifo, &in_time);
        EXPECT_TRUE(writer.finish());
        EXPECT_TRUE(in_time);
        expect_list_handed_on(result);
    }
    {
        SCOPED_TRACE("standard input");
        expect_list_handed_on(run("zarn-ar", {"rcs", "lib.a", "@/dev/stdin"}, {.input = list}));
    }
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
