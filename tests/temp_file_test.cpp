// SPDX-License-Identifier: BSD-2-Clause
#include "support/temp_file.h"

#include "support/alloc.h"

#include "tests/test_util.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zarn {
namespace {

// The directory is chosen once per process, so every case runs in a child of
// its own; this test process itself never chooses one.
constexpr int skip_code = 77;

struct child_result {
    int status = 0;  // raw wait status
    std::string err; // everything the child wrote to standard error
};

// Runs body in a forked child. body returns "" when every check held, else a
// description of the first one that did not; a text starting with "skip: "
// asks the parent to skip the test.
child_result run_isolated(const std::function<std::string()>& body) {
    std::fflush(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, "pipe failed"};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core); // the abort cases must leave no core file
        std::string failure = body();
        int code = failure.empty() ? 0 : failure.rfind("skip: ", 0) == 0 ? skip_code : 1;
        std::fputs(failure.c_str(), stderr);
        std::fflush(stderr);
        _exit(code);
    }
    close(fds[1]);
    child_result result;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        result.err.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    waitpid(pid, &result.status, 0);
    return result;
}

#define EXPECT_CHILD_PASSES(...)                                                                   \
    do {                                                                                           \
        child_result result_ = run_isolated(__VA_ARGS__);                                          \
        if (WIFEXITED(result_.status) && WEXITSTATUS(result_.status) == skip_code)                 \
            GTEST_SKIP() << result_.err;                                                           \
        EXPECT_TRUE(WIFEXITED(result_.status) && WEXITSTATUS(result_.status) == 0)                 \
            << "wait status " << result_.status << ": " << result_.err;                            \
    } while (0)

using env_settings = std::vector<std::pair<const char*, std::optional<std::string>>>;

void apply_env(const env_settings& settings) {
    for (const char* name : {"TMPDIR", "TMP", "TEMP"})
        unsetenv(name);
    for (const auto& [name, value] : settings)
        if (value)
            setenv(name, value->c_str(), 1);
}

// Drops root rights so that permission bits are honoured; a no-op otherwise.
std::string drop_root() {
    if (geteuid() != 0)
        return "";
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
        return std::string("cannot drop to uid 65534: ") + std::strerror(errno);
    return "";
}

bool is_regular_empty(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

// Checks a created name: directory, prefix, six replaced characters, suffix,
// and an empty regular file behind it. Removes the file, also when a check
// fails, so that nothing is left behind.
std::string check_created(char* name, const std::string& dir, const std::string& prefix,
                          const std::string& suffix) {
    if (name == nullptr)
        return "null name";
    std::string text = name;
    std::free(name);
    std::string head = dir + prefix;
    std::string failure;
    if (text.size() != head.size() + 6 + suffix.size() || text.compare(0, head.size(), head) != 0 ||
        text.compare(head.size() + 6, std::string::npos, suffix) != 0)
        failure = "name '" + text + "' is not '" + head + "' + 6 characters + '" + suffix + "'";
    else if (text.compare(head.size(), 6, "XXXXXX") == 0)
        failure = "template characters left in '" + text + "'";
    else if (!is_regular_empty(text))
        failure = "'" + text + "' is not an empty regular file";
    unlink(text.c_str());
    return failure;
}

std::string check_chosen(const env_settings& settings, const std::string& expected_dir,
                         bool as_nobody = false) {
    if (as_nobody) {
        std::string failure = drop_root();
        if (!failure.empty())
            return failure;
    }
    apply_env(settings);
    std::string dir = temp_directory();
    if (dir != expected_dir)
        return "chose '" + dir + "', expected '" + expected_dir + "'";
    return check_created(create_temp_file(""), expected_dir, "cc", "");
}

class TempFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Children that drop root must still reach the directories made here,
        // and write where the sticky bit makes that safe.
        chmod(root.path().c_str(), 0755);
        // Resolved, as the chosen directory is.
        char resolved[PATH_MAX];
        ASSERT_NE(realpath(root.path().c_str(), resolved), nullptr);
        base = resolved;
        good = file("good");
        other = file("other");
        test::make_dirs(good);
        test::make_dirs(other);
        chmod(good.c_str(), 01777);
        chmod(other.c_str(), 01777);
    }

    test::scoped_temp_dir root;
    std::string base; // root's path, resolved
    std::string good;
    std::string other;

    std::string file(const std::string& name) const { return base + "/" + name; }

    struct mode_case {
        const char* name;
        mode_t mode;
        bool taken;          // else TMP is chosen
        uid_t owner = owned; // the directory's owner, when not this process's user
    };
    static constexpr uid_t owned = static_cast<uid_t>(-1);

    // TMPDIR a new directory of the case's mode and owner, TMP the good one.
    void expect_choice_by_mode(const mode_case& c, bool as_nobody = false) {
        SCOPED_TRACE(c.name);
        const std::string dir = file(c.name);
        test::make_dirs(dir);
        ASSERT_EQ(chown(dir.c_str(), c.owner, static_cast<gid_t>(-1)), 0) << std::strerror(errno);
        chmod(dir.c_str(), c.mode);
        EXPECT_CHILD_PASSES([&] {
            return check_chosen({{"TMPDIR", dir}, {"TMP", good}}, (c.taken ? dir : good) + "/",
                                as_nobody);
        });
    }
};

// The directory's name with one '/': resolved, so that a trailing '/', "."
// and ".." components and symbolic links are gone from it.
TEST_F(TempFileTest, TmpdirIsResolvedAndGetsOneSlash) {
    const std::string link = file("link");
    ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
    for (const std::string& value :
         {good, good + "/", good + "//", other + "/../good/.", link, link + "/"}) {
        SCOPED_TRACE(value);
        EXPECT_CHILD_PASSES([&] { return check_chosen({{"TMPDIR", value}}, good + "/"); });
    }
}

TEST_F(TempFileTest, UnusableTmpdirPassedOverForTmp) {
    // Every right, so that only the directory check can turn it down.
    const std::string regular = file("regular");
    test::write_file(regular, "", 0755);
    const struct {
        const char* what;
        std::string value;
    } cases[] = {
        {"empty", ""},
        {"regular file", regular},
        {"missing", file("missing")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_CHILD_PASSES([&] {
            return check_chosen({{"TMPDIR", c.value}, {"TMP", good}}, good + "/");
        });
    }
}

// Read, write and search rights are all needed; one missing bit disqualifies.
// The sticky bit keeps the rights the only reason.
TEST_F(TempFileTest, DirectoryWithoutRightsPassedOver) {
    const mode_case cases[] = {{"no-read", 01333, false},
                               {"no-write", 01555, false},
                               {"no-search", 01666, false},
                               {"none", 01000, false}};
    for (const mode_case& c : cases)
        expect_choice_by_mode(c, true);
}

TEST_F(TempFileTest, CandidatesTriedInOrder) {
    const std::string missing = file("missing");
    EXPECT_CHILD_PASSES([&] { return check_chosen({{"TMP", good}, {"TEMP", other}}, good + "/"); });
    EXPECT_CHILD_PASSES([&] {
        return check_chosen({{"TMPDIR", missing}, {"TMP", missing}, {"TEMP", good}}, good + "/");
    });
    EXPECT_CHILD_PASSES([&] {
        return check_chosen({{"TMPDIR", other}, {"TMP", good}, {"TEMP", good}}, other + "/");
    });
}

TEST_F(TempFileTest, FixedTmpWhenNoVariableUsable) {
    struct stat info;
    if (access("/tmp/", R_OK | W_OK | X_OK) != 0 || stat("/tmp/", &info) != 0 ||
        !S_ISDIR(info.st_mode))
        GTEST_SKIP() << "/tmp is not a usable directory here";
    char tmp[PATH_MAX];
    ASSERT_NE(realpath("/tmp", tmp), nullptr);
    EXPECT_CHILD_PASSES([&] {
        return check_chosen({{"TMPDIR", ""}, {"TEMP", file("missing")}}, std::string(tmp) + "/");
    });
}

TEST_F(TempFileTest, ChosenOncePerProcess) {
    EXPECT_CHILD_PASSES([&]() -> std::string {
        apply_env({{"TMPDIR", good}});
        const char* first = temp_directory();
        setenv("TMPDIR", other.c_str(), 1);
        if (temp_directory() != first)
            return "temp_directory returned another pointer";
        return check_created(create_temp_file(nullptr), good + "/", "cc", "");
    });
    // Creating a file first chooses the directory just as well.
    EXPECT_CHILD_PASSES([&]() -> std::string {
        apply_env({{"TMPDIR", good}});
        std::string failure = check_created(create_temp_file(""), good + "/", "cc", "");
        if (!failure.empty())
            return failure;
        setenv("TMPDIR", other.c_str(), 1);
        return check_created(create_temp_file(""), good + "/", "cc", "");
    });
}

TEST_F(TempFileTest, PrefixAndSuffixAroundUniquePart) {
    EXPECT_CHILD_PASSES([&]() -> std::string {
        apply_env({{"TMPDIR", good}});
        const std::string dir = good + "/";
        const struct {
            const char* prefix;
            const char* suffix;
            const char* expected_prefix;
            const char* expected_suffix;
        } cases[] = {
            {nullptr, nullptr, "cc", ""},
            {nullptr, ".rsp", "cc", ".rsp"},
            {"ar", "", "ar", ""},
            {"", "XXXXXX.c", "", "XXXXXX.c"},
        };
        for (const auto& c : cases) {
            std::string failure = check_created(create_temp_file_with_prefix(c.prefix, c.suffix),
                                                dir, c.expected_prefix, c.expected_suffix);
            if (!failure.empty())
                return failure;
        }
        if (!test::list_dir(good).empty())
            return "files left behind";
        // Names stay unique while the earlier files exist.
        char* a = create_temp_file(".s");
        char* b = create_temp_file(".s");
        bool same = std::strcmp(a, b) == 0;
        unlink(a);
        unlink(b);
        std::free(a);
        std::free(b);
        return same ? "two files got the same name" : "";
    });
}

void hook_marker(int status) {
    std::fprintf(stderr, "hook ran with %d\n", status);
}

// No core file and no abort: the end goes through fatal_exit like every
// other failure before a tool runs.
TEST_F(TempFileTest, VanishedDirectoryEndsWithStatusOne) {
    const std::string gone = file("gone");
    test::make_dirs(gone);
    child_result result = run_isolated([&]() -> std::string {
        apply_env({{"TMPDIR", gone}});
        exit_cleanup_hook = hook_marker;
        temp_directory();
        rmdir(gone.c_str());
        create_temp_file("");
        return "create_temp_file returned";
    });
    ASSERT_TRUE(WIFEXITED(result.status)) << "wait status " << result.status << ": " << result.err;
    EXPECT_EQ(WEXITSTATUS(result.status), 1);
    EXPECT_EQ(result.err, "Cannot create temporary file in " + gone +
                              "/: " + std::strerror(ENOENT) + "\nhook ran with 1\n");
}

// Where users other than the owner may write, one of them could put a file of
// their own under the name just made; the sticky bit stops that.
TEST_F(TempFileTest, DirectoryOthersMayWritePassedOverUnlessSticky) {
    const mode_case cases[] = {
        {"world-writable", 0777, false},    {"group-writable", 0770, false},
        {"others-write-only", 0702, false}, {"sticky-world", 01777, true},
        {"sticky-group", 01770, true},      {"owner-only", 0700, true},
    };
    for (const mode_case& c : cases)
        expect_choice_by_mode(c);
}

// Its owner may rename or replace any entry of a directory, sticky bit or
// not: only the effective user's own directories and root's are taken.
TEST_F(TempFileTest, DirectoryOwnedByAnotherUserPassedOver) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give directories to other users";
    constexpr uid_t nobody = 65534;
    constexpr uid_t third_user = 65533;
    const mode_case as_root[] = {
        {"nobody's-private", 0700, false, nobody},
        {"nobody's-readable", 0755, false, nobody},
        {"nobody's-sticky", 01777, false, nobody},
        {"root's-readable", 0755, true, 0},
    };
    for (const mode_case& c : as_root)
        expect_choice_by_mode(c);
    const mode_case as_nobody[] = {
        {"own-private", 0700, true, nobody},
        {"root's-sticky", 01777, true, 0},
        {"third-user's-sticky", 01777, false, third_user},
    };
    for (const mode_case& c : as_nobody)
        expect_choice_by_mode(c, true);
}

// A directory above the candidate that another user owns, or that group or
// others may write without the sticky bit, is named in the verdict; the
// first from "/" down is the one named. "/" itself is root's, and taken as it
// is, without a second '/'.
TEST_F(TempFileTest, JudgeNamesTheFirstDirectoryAboveThatOthersCanChange) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give directories to other users";
    const std::string outer = file("outer");
    const std::string inner = outer + "/inner";
    test::make_dirs(inner + "/tmp");
    ASSERT_EQ(chown(outer.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    chmod(inner.c_str(), 0777);
    temp_dir_verdict verdict;
    judge_temp_dir((inner + "/tmp").c_str(), &verdict);
    EXPECT_EQ(verdict.refusal, temp_dir_refusal::changeable_above);
    EXPECT_STREQ(verdict.where, outer.c_str());
    EXPECT_STREQ(temp_dir_refusal_text(verdict.refusal),
                 "a directory above it can be changed by another user");
    judge_temp_dir("/", &verdict);
    EXPECT_EQ(verdict.refusal, temp_dir_refusal::none);
    EXPECT_STREQ(verdict.resolved, "/");
    EXPECT_CHILD_PASSES([&]() -> std::string {
        apply_env({{"TMPDIR", "/"}});
        const std::string dir = temp_directory();
        return dir == "/" ? "" : "chose '" + dir + "'";
    });
}

// The file is its owner's alone to read and write, whatever the umask takes
// away: the tool, run as the same user, must be able to read it.
TEST_F(TempFileTest, FileModeIsOwnerReadWriteWhateverTheUmask) {
    for (const mode_t mask : {mode_t{0022}, mode_t{0077}, mode_t{0477}, mode_t{0777}}) {
        SCOPED_TRACE(mask);
        EXPECT_CHILD_PASSES([&]() -> std::string {
            apply_env({{"TMPDIR", good}});
            umask(mask);
            open_temp_file open_file = create_open_temp_file("");
            if (open_file.stream != nullptr)
                std::fclose(open_file.stream);
            for (char* name : {create_temp_file(""), open_file.name}) {
                const std::string text = name;
                std::free(name);
                struct stat info;
                const bool mode_ok =
                    stat(text.c_str(), &info) == 0 && (info.st_mode & 07777) == 0600;
                unlink(text.c_str());
                if (!mode_ok) {
                    char mode[16];
                    std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
                    return "'" + text + "' has mode " + mode;
                }
            }
            return std::string();
        });
    }
}

// Where no variable names a usable directory, /tmp, /var/tmp and then the
// working directory are tried. Each case's child enters a private root that
// holds only the directories of the case. A place that another user owns is
// passed over like one that others may write to. The working directory is the
// last place: when it is another user's, or others may write to it, nothing is
// made and the process ends with status 1.
TEST_F(TempFileTest, InAPrivateRootThePlacesAfterTheVariablesAreTriedInOrder) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hide /tmp and /var/tmp in a private root";
    constexpr uid_t nobody = 65534;
    struct root_case {
        const char* what;
        std::vector<std::pair<std::string, mode_t>> dirs; // besides /work, 0755
        mode_t work_mode;
        std::string chosen;       // empty: no file may be made
        const char* refusal = ""; // the reason then
        uid_t dirs_owner = 0;     // of the directories besides /work
        uid_t work_owner = 0;
        bool as_nobody = false;
        mode_t root_mode = 0755; // of the private root itself
    };
    const root_case cases[] = {
        {"nothing but the working directory", {}, 0755, "./"},
        {"only /var/tmp", {{"var/tmp", 01777}}, 0755, "/var/tmp/"},
        {"/tmp and /var/tmp", {{"tmp", 01777}, {"var/tmp", 01777}}, 0755, "/tmp/"},
        {"/var/tmp writable by others, not sticky", {{"var/tmp", 0777}}, 0755, "./"},
        {"/var/tmp another user's, sticky", {{"var/tmp", 01777}}, 0755, "./", "", nobody},
        {"working directory writable by others", {}, 0777, "", "writable by other users"},
        {"working directory writable by others, sticky", {}, 01777, "./"},
        {"working directory another user's", {}, 0755, "", "owned by another user", 0, nobody},
        {"working directory another user's, sticky",
         {},
         01777,
         "",
         "owned by another user",
         0,
         nobody},
        {"working directory the user's own", {}, 0700, "./", "", 0, nobody, true},
        // "/" is on the way to every other place, and judged like them.
        {"/ writable by others",
         {{"tmp", 01777}, {"var/tmp", 01777}},
         0755,
         "./",
         "",
         0,
         0,
         false,
         0777},
        {"/ writable by others, sticky", {{"tmp", 01777}}, 0755, "/tmp/", "", 0, 0, false, 01777},
    };
    int number = 0;
    for (const root_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string jail = file("jail" + std::to_string(number++));
        for (const auto& [dir, mode] : c.dirs) {
            test::make_dirs(jail + "/" + dir);
            ASSERT_EQ(chown((jail + "/" + dir).c_str(), c.dirs_owner, static_cast<gid_t>(-1)), 0);
            chmod((jail + "/" + dir).c_str(), mode);
        }
        test::make_dirs(jail + "/work");
        chmod(jail.c_str(), c.root_mode);
        ASSERT_EQ(chown((jail + "/work").c_str(), c.work_owner, static_cast<gid_t>(-1)), 0);
        chmod((jail + "/work").c_str(), c.work_mode);
        child_result result = run_isolated([&]() -> std::string {
            if (chroot(jail.c_str()) != 0)
                return std::string("skip: chroot refused: ") + std::strerror(errno);
            if (chdir("/work") != 0)
                return "cannot enter /work";
            if (c.as_nobody && !drop_root().empty())
                return "cannot drop root";
            apply_env({{"TMPDIR", "/missing"}});
            // Ends at once: a leak checker run at exit would need /proc.
            exit_cleanup_hook = [](int status) {
                std::fflush(stderr);
                _exit(status);
            };
            const std::string dir = temp_directory();
            if (!c.chosen.empty() && dir != c.chosen)
                return "chose '" + dir + "', expected '" + c.chosen + "'";
            return check_created(create_temp_file(".o"), dir, "cc", ".o");
        });
        if (WIFEXITED(result.status) && WEXITSTATUS(result.status) == skip_code)
            GTEST_SKIP() << result.err;
        if (!c.chosen.empty()) {
            EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
                << "wait status " << result.status << ": " << result.err;
        } else {
            ASSERT_TRUE(WIFEXITED(result.status)) << "wait status " << result.status;
            EXPECT_EQ(WEXITSTATUS(result.status), 1);
            EXPECT_EQ(result.err,
                      std::string("Cannot create temporary file in ./: ") + c.refusal + "\n");
        }
        EXPECT_EQ(test::list_dir(jail + "/work"), std::vector<std::string>{});
    }
}

// The open file is written through the descriptor that created it: a name
// replaced right after creation by a link to another file changes nothing.
TEST_F(TempFileTest, OpenFileIsWrittenThroughItsOwnDescriptor) {
    const std::string victim = file("victim");
    test::write_file(victim, "victim's own text\n");
    EXPECT_CHILD_PASSES([&]() -> std::string {
        apply_env({{"TMPDIR", good}});
        open_temp_file file = create_open_temp_file(".rsp");
        if (file.stream == nullptr)
            return "no stream";
        const std::string name = file.name;
        std::free(file.name);
        struct stat info;
        if (stat(name.c_str(), &info) != 0 || (info.st_mode & 07777) != 0600)
            return "'" + name + "' is not a file of mode 0600";
        // The created file, to be read back once the name is no longer its.
        const int created = open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (created < 0 || unlink(name.c_str()) != 0 || symlink(victim.c_str(), name.c_str()) != 0)
            return "cannot replace the name";
        const bool written = std::fputs("--plugin\nplugin.so\n", file.stream) >= 0;
        const bool closed = std::fclose(file.stream) == 0;
        unlink(name.c_str());
        char buffer[64] = {};
        const ssize_t got = read(created, buffer, sizeof buffer - 1);
        close(created);
        if (!written || !closed)
            return "writing failed";
        if (test::read_file(victim) != "victim's own text\n")
            return "the victim was written: " + test::read_file(victim);
        if (got < 0 || std::string(buffer) != "--plugin\nplugin.so\n")
            return "the created file holds '" + std::string(buffer) + "'";
        if (name.rfind(good + "/cc", 0) != 0 || name.size() != good.size() + 3 + 6 + 4)
            return "unexpected name " + name;
        return "";
    });
}

// Why a candidate is refused, as --check tells it: a name that cannot be a
// directory is "not a directory" wherever on the way the file is met.
TEST_F(TempFileTest, JudgeTellsWhyACandidateIsRefused) {
    const std::string regular = file("regular");
    test::write_file(regular, "");
    ASSERT_EQ(symlink("loop", file("loop").c_str()), 0);
    const struct {
        std::string value;
        temp_dir_refusal refusal;
    } cases[] = {
        {good, temp_dir_refusal::none},
        {"", temp_dir_refusal::missing},
        {file("missing"), temp_dir_refusal::missing},
        {file("missing") + "/sub", temp_dir_refusal::missing},
        {regular, temp_dir_refusal::not_a_directory},
        {regular + "/", temp_dir_refusal::not_a_directory},
        {regular + "/sub", temp_dir_refusal::not_a_directory},
        {regular + "/sub/deeper", temp_dir_refusal::not_a_directory},
        {file("loop"), temp_dir_refusal::unreachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        temp_dir_verdict verdict;
        judge_temp_dir(c.value.c_str(), &verdict);
        EXPECT_EQ(verdict.refusal, c.refusal) << temp_dir_refusal_text(verdict.refusal);
    }
    EXPECT_STREQ(temp_dir_refusal_text(temp_dir_refusal::not_a_directory), "not a directory");
}

// A symbolic link chooses where a name leads, so a candidate reached through
// a link another user owns is passed over wherever the link lies on the way,
// inside another link's target too, and the verdict names the link; a link of
// root's or of the effective user's own is followed.
TEST_F(TempFileTest, LinkAnotherUserOwnsOnTheWayPassesTheCandidateOver) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give links to other users";
    constexpr uid_t nobody = 65534;
    const auto link = [this](const std::string& name, const std::string& target, uid_t owner) {
        const std::string path = file(name);
        EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0) << name;
        EXPECT_EQ(lchown(path.c_str(), owner, owner), 0) << name;
        return path;
    };
    const std::string nobodys = link("nobody's link", good, nobody);
    const struct {
        const char* what;
        std::string value;
        std::string link; // the one named; "" when the candidate is taken
        bool as_nobody = false;
    } cases[] = {
        {"nobody's link", nobodys, nobodys},
        {"nobody's link, its target given a '/'", nobodys + "/", nobodys},
        {"root's link", link("root's link", good, 0), ""},
        {"root's link to a path through nobody's", link("root's link on", nobodys + "/../good", 0),
         nobodys},
        {"root's link to a relative path through nobody's",
         link("root's relative link", "./nobody's link", 0), nobodys},
        {"root's link to a path through root's",
         link("root's link on root's", file("root's link"), 0), ""},
        {"nobody's own link, as nobody", nobodys, "", true},
        {"a third user's link, as nobody", link("third user's link", good, 65533),
         file("third user's link"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_CHILD_PASSES([&]() -> std::string {
            if (c.as_nobody && !drop_root().empty())
                return "cannot drop root";
            temp_dir_verdict verdict;
            judge_temp_dir(c.value.c_str(), &verdict);
            const temp_dir_refusal expected =
                c.link.empty() ? temp_dir_refusal::none : temp_dir_refusal::link_of_other_user;
            if (verdict.refusal != expected || verdict.where != c.link)
                return std::string("refused for ") + temp_dir_refusal_text(verdict.refusal) +
                       ": '" + verdict.where + "'";
            return check_chosen({{"TMPDIR", c.value}, {"TMP", other}},
                                (c.link.empty() ? good : other) + "/");
        });
    }
    EXPECT_STREQ(temp_dir_refusal_text(temp_dir_refusal::link_of_other_user),
                 "reached through a link another user owns");
}

// The creation acts as the effective user, and so does the rule: with the
// real user root and the effective one nobody, nobody's private directory is
// nobody's own and taken.
TEST_F(TempFileTest, OwnerRuleIsTheEffectiveUsers) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to take another effective user";
    constexpr uid_t nobody = 65534;
    const std::string nobodys = file("nobody's");
    test::make_dirs(nobodys);
    ASSERT_EQ(chown(nobodys.c_str(), nobody, nobody), 0);
    chmod(nobodys.c_str(), 0700);
    EXPECT_CHILD_PASSES([&]() -> std::string {
        if (setgroups(0, nullptr) != 0 || setegid(nobody) != 0 || seteuid(nobody) != 0)
            return std::string("cannot take nobody's ids: ") + std::strerror(errno);
        if (getuid() != 0)
            return "the real user is not root";
        return check_chosen({{"TMPDIR", nobodys}, {"TMP", good}}, nobodys + "/");
    });
}

// Each place passed over as choose_temp_dir tells it.
struct passed_place {
    std::string value;
    temp_dir_refusal refusal;
    int error_number;
};

void note_passed_over(const temp_dir_candidate& candidate, const temp_dir_verdict& verdict,
                      void* context) {
    static_cast<std::vector<passed_place>*>(context)->push_back(
        {candidate.value, verdict.refusal, verdict.error_number});
}

std::string describe(const std::vector<passed_place>& places) {
    std::string text;
    for (const passed_place& place : places)
        text += "[" + place.value + ": " + temp_dir_refusal_text(place.refusal) + " " +
                std::to_string(place.error_number) + "]";
    return text;
}

// Why a file cannot be made in dir here, tried directly; 0 when it can.
int creation_error(const std::string& dir) {
    const std::string name = dir + "/ccprobe";
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return errno;
    close(fd);
    unlink(name.c_str());
    return 0;
}

// A place that passes every test but where the file cannot be made (procfs
// and sysfs let root write, and refuse every new file) is passed over like
// any other, with the system's reason, and the next one takes the file.
TEST_F(TempFileTest, PlaceWhereTheFileCannotBeMadeIsPassedOver) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, for whom /proc passes the tests";
    int tried = 0;
    for (const char* place : {"/proc", "/sys/fs"}) {
        SCOPED_TRACE(place);
        const int error_number = creation_error(place);
        struct stat info;
        if (stat(place, &info) != 0 || error_number == 0)
            continue; // not there, or takes files here
        ++tried;
        EXPECT_CHILD_PASSES([&]() -> std::string {
            apply_env({{"TMPDIR", place}, {"TMP", good}});
            std::vector<passed_place> passed;
            temp_dir_choice choice;
            choose_temp_dir(note_passed_over, &passed, &choice);
            if (passed.size() != 1 || passed[0].value != place ||
                passed[0].refusal != temp_dir_refusal::cannot_create ||
                passed[0].error_number != error_number)
                return "passed over " + describe(passed);
            if (choice.dir != good + "/" || choice.refusal != temp_dir_refusal::none)
                return std::string("chose ") + choice.dir;
            // The probe is gone, and the wrapper's way, the file itself, takes
            // the same place.
            if (!test::list_dir(good).empty())
                return "the probe was left";
            return check_chosen({{"TMPDIR", place}, {"TMP", good}}, good + "/");
        });
    }
    if (tried == 0)
        GTEST_SKIP() << "neither /proc nor /sys/fs is here a place that refuses new files";
}

// When no place can take the file, the working directory, the last place,
// is the one the message names, with the system's reason. Without any
// descriptor left every creation fails, the probe's and the file's alike.
TEST_F(TempFileTest, NoPlaceThatTakesTheFileEndsNamingTheLast) {
    child_result result = run_isolated([&]() -> std::string {
        apply_env({{"TMPDIR", good}});
        exit_cleanup_hook = [](int status) {
            std::fflush(stderr);
            _exit(status);
        };
        const struct rlimit no_files = {0, 0};
        if (setrlimit(RLIMIT_NOFILE, &no_files) != 0)
            return "skip: cannot limit descriptors";
        std::vector<passed_place> passed;
        temp_dir_choice choice;
        choose_temp_dir(note_passed_over, &passed, &choice);
        if (passed.empty() || passed[0].value != good ||
            passed[0].refusal != temp_dir_refusal::cannot_create ||
            passed[0].error_number != EMFILE)
            return "passed over " + describe(passed);
        if (std::string(choice.dir) != "./" || choice.refusal != temp_dir_refusal::cannot_create ||
            choice.error_number != EMFILE)
            return std::string("chose ") + choice.dir;
        create_temp_file("");
        return "create_temp_file returned";
    });
    if (WIFEXITED(result.status) && WEXITSTATUS(result.status) == skip_code)
        GTEST_SKIP() << result.err;
    ASSERT_TRUE(WIFEXITED(result.status)) << "wait status " << result.status << ": " << result.err;
    EXPECT_EQ(WEXITSTATUS(result.status), 1);
    EXPECT_EQ(result.err,
              std::string("Cannot create temporary file in ./: ") + std::strerror(EMFILE) + "\n");
    EXPECT_EQ(test::list_dir(good), std::vector<std::string>{});
}

// choose_temp_dir tries the place by making a file, and removes it; nothing
// of the choice is kept, so temp_directory still chooses afresh.
TEST_F(TempFileTest, ChoosingLeavesNothingAndKeepsNothing) {
    EXPECT_CHILD_PASSES([&]() -> std::string {
        apply_env({{"TMPDIR", good}});
        temp_dir_choice choice;
        choose_temp_dir(nullptr, nullptr, &choice);
        if (choice.dir != good + "/" || choice.refusal != temp_dir_refusal::none)
            return std::string("chose ") + choice.dir;
        if (!test::list_dir(good).empty())
            return "the probe was left";
        return check_chosen({{"TMPDIR", other}}, other + "/");
    });
}

} // namespace
} // namespace zarn
