// SPDX-License-Identifier: BSD-2-Clause
#include "support/owner_rule.h"

#include "tests/test_util.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn {
namespace {

// Checks the ownership rule on two levels. The first test hands owner_rule status records made in
// memory, so it needs no files. The others build directories and links in a temporary directory
// and compare what resolve_held reports with the expected name, error and finding. Their fixture
// makes the common tree before each test, and a test adds its own links before resolving anything.
// One test moves the working directory and puts it back, and the last needs root to give entries
// away.
constexpr uid_t user = 1000;
// Neither number reaches the file system. They need only differ from each other and from 0, since
// root's entries have rows of their own.
constexpr uid_t other_user = 1001;

// Everything but owner and mode is zero, so st_gid is 0 in each row and a group-writable entry is
// judged by its mode bits with no particular group in view.
struct stat status_of(uid_t owner, mode_t mode) {
    struct stat info {};
    info.st_uid = owner;
    info.st_mode = mode;
    return info;
}

// Who may change an entry: its owner always, others by the write bits, which
// the sticky bit tames in a directory alone; a link only by its owner.
TEST(OwnerRule, JudgesAnEntryByItsOwnerAndItsMode) {
    // Some rows settle which rule wins. Another user's 01777 directory gives other_owner, so the
    // sticky bit excuses the write bits but not the owner. Another user's 0444 file is refused
    // too, as an owner can change the mode back. The links carry 0777, yet the user's and root's
    // give none, so a link's write bits must not count.
    const struct {
        const char* what;
        uid_t owner;
        mode_t mode;
        owner_finding expected;
    } cases[] = {
        {"the user's directory", user, S_IFDIR | 0755, owner_finding::none},
        {"root's directory", 0, S_IFDIR | 0755, owner_finding::none},
        {"another user's private directory", other_user, S_IFDIR | 0700,
         owner_finding::other_owner},
        {"a group-writable directory", user, S_IFDIR | 0775, owner_finding::others_may_write},
        {"a directory others may write", 0, S_IFDIR | 0757, owner_finding::others_may_write},
        {"a sticky directory all may write", 0, S_IFDIR | 01777, owner_finding::none},
        {"a sticky group-writable directory", user, S_IFDIR | 01770, owner_finding::none},
        {"another user's sticky directory", other_user, S_IFDIR | 01777,
         owner_finding::other_owner},
        {"root's file", 0, S_IFREG | 0755, owner_finding::none},
        {"a group-writable file", 0, S_IFREG | 0664, owner_finding::others_may_write},
        {"a file others may write", user, S_IFREG | 0602, owner_finding::others_may_write},
        {"a sticky file all may write", 0, S_IFREG | 01666, owner_finding::others_may_write},
        {"another user's read-only file", other_user, S_IFREG | 0444, owner_finding::other_owner},
        {"the user's link", user, S_IFLNK | 0777, owner_finding::none},
        {"root's link", 0, S_IFLNK | 0777, owner_finding::none},
        {"another user's link", other_user, S_IFLNK | 0777, owner_finding::link_of_other_user},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(owner_rule(status_of(c.owner, c.mode), user), c.expected);
    }
    EXPECT_STREQ(owner_finding_text(owner_finding::link_of_other_user),
                 "reached through a link another user owns");
}

// Gives each test a fresh tree under base, with one link for each way a target can behave:
// absolute, relative, through "..", looping and dangling.
class ResolveHeldTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char resolved[PATH_MAX];
        // The temporary directory may itself be reached through a link. Expected names are
        // compared as exact text with resolved ones, so base must hold no links.
        ASSERT_NE(realpath(root.path().c_str(), resolved), nullptr);
        base = resolved;
        // With no write bit for group or others, base gives no finding of its own that would hide
        // the deeper entry a test expects.
        chmod(base.c_str(), 0755);
        test::make_dirs(base + "/dir/sub");
        test::write_file(base + "/file", "");
        link("abs", base + "/dir");
        link("rel", "dir/sub");
        // The target counts from base/dir, where the link lies, and so leads to base/file. Read
        // from base it would miss.
        link("dir/up", "../file");
        // symlink does not need its target to exist, so loop1 can be made before loop2.
        link("loop1", "loop2");
        link("loop2", "loop1");
        link("dangling", "missing");
    }

    // The target is stored as given, so a relative one stays relative. A failed assertion here
    // leaves only this helper, and the calling test goes on.
    void link(const std::string& name, const std::string& target) const {
        ASSERT_EQ(symlink(target.c_str(), (base + "/" + name).c_str()), 0) << name;
    }

    // path resolved as user, which must give expected (a path) or the error.
    struct resolve_case {
        std::string path;
        // It is compared on failure as well, so a failed resolution must leave the resolved name
        // empty.
        std::string expected; // "" when error
        int error = 0;
    };
    void expect_resolves(const resolve_case& c, uid_t as = 0) const {
        SCOPED_TRACE(c.path);
        // A new object for each case, so that no result is left over from the one before.
        held_path held;
        resolve_held(c.path.c_str(), as, &held);
        EXPECT_EQ(held.error_number, c.error) << std::strerror(held.error_number);
        EXPECT_EQ(held.resolved, c.expected);
        if (c.error != 0)
            return;
        struct stat info;
        // lstat does not follow a link at the end, so the entry compared is the very one the
        // expected name stands for. Inode numbers are unique only within a device, hence both
        // fields.
        ASSERT_EQ(lstat(c.expected.c_str(), &info), 0);
        EXPECT_EQ(held.info.st_ino, info.st_ino);
        EXPECT_EQ(held.info.st_dev, info.st_dev);
    }

    test::scoped_temp_dir root;
    std::string base; // root's path, resolved
};

// The name the system would reach, by the system's own steps: a link's
// target read from the link's directory, ".." from where a link led, a
// trailing '/' after a file refused.
TEST_F(ResolveHeldTest, ResolvesAsTheSystemDoes) {
    // Several rows fail if ".." is merely cut from the text. "/rel/.." goes to dir/sub and then up
    // to dir, not to base, and "/file/.." is ENOTDIR although cutting would give base.
    const resolve_case cases[] = {
        {base + "/dir", base + "/dir"},
        {base + "//dir/./sub/", base + "/dir/sub"},
        {base + "/dir/sub/../..", base},
        {base + "/abs/sub", base + "/dir/sub"},
        {base + "/rel", base + "/dir/sub"},
        {base + "/rel/..", base + "/dir"},
        {base + "/dir/up", base + "/file"},
        {base + "/abs/up", base + "/file"},
        {"/", "/"},
        {"/../..", "/"},
        {base + "/file/", "", ENOTDIR},
        {base + "/file/sub", "", ENOTDIR},
        {base + "/file/..", "", ENOTDIR},
        {base + "/dir/up/", "", ENOTDIR},
        {base + "/missing", "", ENOENT},
        {base + "/missing/x", "", ENOENT},
        {base + "/dangling", "", ENOENT},
        {base + "/loop1", "", ELOOP},
        {"", "", ENOENT},
        {base + "/" + std::string(PATH_MAX, 'n'), "", ENAMETOOLONG},
    };
    for (const resolve_case& c : cases)
        expect_resolves(c);
}

TEST_F(ResolveHeldTest, RelativePathIsResolvedFromTheWorkingDirectory) {
    // The working directory belongs to the whole process, so it is saved here and restored at the
    // end. Failures inside expect_resolves do not end this test, so the restoring line is still
    // reached.
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir((base + "/dir").c_str()), 0);
    const resolve_case cases[] = {
        {"sub", base + "/dir/sub"},
        {"up", base + "/file"},
        {"../abs/./sub", base + "/dir/sub"},
        {".", base + "/dir"},
    };
    for (const resolve_case& c : cases)
        expect_resolves(c);
    ASSERT_EQ(chdir(saved), 0);
}

// As many links as the system follows in one name, and not one more: stat
// tells what the system does with the same chain.
TEST_F(ResolveHeldTest, FollowsAsManyLinksAsTheSystem) {
    int bound = 0;
    std::string next = base + "/dir";
    // chain1 points to dir and each later link to the one before, so chainN takes N links. If the
    // system stops after 40, chain41 is the first that stat refuses and bound becomes 40.
    for (int length = 1; length <= 64; ++length) {
        const std::string name = "chain" + std::to_string(length);
        link(name, next);
        next = base + "/" + name;
        struct stat info;
        if (stat(next.c_str(), &info) != 0) {
            // Any other error would say nothing about the number of links.
            ASSERT_EQ(errno, ELOOP);
            bound = length - 1;
            break;
        }
    }
    ASSERT_GT(bound, 0) << "the system followed 64 links";
    expect_resolves({base + "/chain" + std::to_string(bound), base + "/dir"});
    // This link exists already, as the loop made it just before stat refused it.
    expect_resolves({base + "/chain" + std::to_string(bound + 1), "", ELOOP});
}

// Every directory looked in and every link followed on the way, from "/" on,
// links inside a link's target and directories left by ".." among them: the
// first that another user can change is named; the entry at the end is not
// judged.
TEST_F(ResolveHeldTest, NamesTheFirstEntryOnTheWayAnotherUserCanChange) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give entries to other users";
    constexpr uid_t nobody = 65534;
    // lchown changes the link itself where chown would change what it points to, and a group of -1
    // leaves the group as it is.
    const auto give = [](const std::string& path, uid_t owner) {
        ASSERT_EQ(lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path;
    };
    test::make_dirs(base + "/nobody's/sub");
    give(base + "/nobody's", nobody);
    test::make_dirs(base + "/group/sub");
    // Set by chmod because the umask would mask a mode given at creation.
    chmod((base + "/group").c_str(), 0775);
    test::make_dirs(base + "/sticky/sub");
    chmod((base + "/sticky").c_str(), 01777);
    link("nobody's link", "dir");
    give(base + "/nobody's link", nobody);
    // The outer link is root's and passes. The finding must come from the link met inside its
    // target.
    link("root's link", base + "/nobody's link/sub");
    link("root's relative link", "nobody's link");
    link("nobody's/link", "../dir");
    give(base + "/nobody's/link", nobody);
    // The walk enters nobody's and sub, then climbs back to base. The resolved name shows no trace
    // of nobody's, which must be reported all the same.
    link("through nobody's", "nobody's/sub/../..");
    const struct {
        const char* what;
        std::string path;
        std::string resolved;
        owner_finding above;
        std::string where;
        // Rows that leave this out are judged for root, who owns whatever was not given away.
        uid_t as = 0;
    } cases[] = {
        {"root's all the way", base + "/abs/sub", base + "/dir/sub", owner_finding::none, ""},
        {"nobody's link", base + "/nobody's link", base + "/dir", owner_finding::link_of_other_user,
         base + "/nobody's link"},
        {"nobody's link inside root's link's target", base + "/root's link", base + "/dir/sub",
         owner_finding::link_of_other_user, base + "/nobody's link"},
        {"nobody's link as root's link's relative target", base + "/root's relative link",
         base + "/dir", owner_finding::link_of_other_user, base + "/nobody's link"},
        {"nobody's directory looked in", base + "/nobody's/sub", base + "/nobody's/sub",
         owner_finding::other_owner, base + "/nobody's"},
        {"nobody's directory at the end", base + "/nobody's", base + "/nobody's",
         owner_finding::none, ""},
        {"the first of nobody's directory and nobody's link in it", base + "/nobody's/link",
         base + "/dir", owner_finding::other_owner, base + "/nobody's"},
        {"nobody's directory left by ..", base + "/through nobody's", base,
         owner_finding::other_owner, base + "/nobody's"},
        {"a group-writable directory looked in", base + "/group/sub", base + "/group/sub",
         owner_finding::others_may_write, base + "/group"},
        {"a sticky directory looked in", base + "/sticky/sub", base + "/sticky/sub",
         owner_finding::none, ""},
        {"nobody's own, as nobody", base + "/nobody's/link", base + "/dir", owner_finding::none, "",
         nobody},
        {"root's link and directories, as nobody", base + "/abs/sub", base + "/dir/sub",
         owner_finding::none, "", nobody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        held_path held;
        resolve_held(c.path.c_str(), c.as, &held);
        // A finding is not an error: the name is still resolved in full, and above and where tell
        // of the entry beside it.
        EXPECT_EQ(held.error_number, 0) << std::strerror(held.error_number);
        EXPECT_EQ(held.resolved, c.resolved);
        EXPECT_EQ(held.above, c.above);
        EXPECT_EQ(held.where, c.where);
    }
}

} // namespace
} // namespace zarn
