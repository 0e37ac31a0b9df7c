// SPDX-License-Identifier: BSD-2-Clause
#include "driver/search_list.h"

#include "tests/test_util.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zarn {
namespace {

// The programs never free their lists; a test does, so the leak checker of
// the sanitizer build stays quiet.
struct owned_list {
    // Value-initialised to no entries and a max_len of 0, the state from which the append and add
    // functions can start.
    search_list list{};
    owned_list() = default;
    // Prefixes go in exactly as written, with no slash added, so a test that means a directory has
    // to write the slash itself.
    owned_list(std::initializer_list<std::string> prefixes) {
        for (const std::string& prefix : prefixes)
            search_list_append(&list, prefix.c_str());
    }
    // A copy would share the nodes, and both destructors would free them.
    owned_list(const owned_list&) = delete;
    owned_list& operator=(const owned_list&) = delete;
    ~owned_list() {
        for (search_dir* entry = list.entries; entry != nullptr;) {
            // Read before the node is freed, since the link lies inside the node.
            search_dir* next = entry->next;
            std::free(entry->prefix);
            std::free(entry);
            entry = next;
        }
    }
    // Gives short access to the fields of the list, as in list->max_len; the search functions
    // still take &list.list.
    search_list* operator->() { return &list; }
};

// Walks from the head, so the result is in the order in which a search tries the entries.
std::vector<std::string> prefixes(const search_list& list) {
    std::vector<std::string> result;
    for (const search_dir* entry = list.entries; entry != nullptr; entry = entry->next)
        result.emplace_back(entry->prefix);
    return result;
}

// null when nothing was found, else the path.
std::optional<std::string> find(const search_list& list, const std::string& name, int mode) {
    char* found = search_list_find(&list, name.c_str(), mode);
    if (found == nullptr)
        return std::nullopt;
    // Copied before the buffer is freed; the string returned no longer depends on it.
    std::string result = found;
    std::free(found);
    return result;
}

// SearchFindTest derives from this and overrides only SetUp, so the same reset follows its tests
// too.
class SearchListTest : public ::testing::Test {
  protected:
    // The trace flag is process-wide; no test may leak it into the next one.
    void TearDown() override { set_search_trace(0); }
};

using strings = std::vector<std::string>;

// Each colon separates two elements, so n colons give n + 1 entries. An empty element becomes
// "./", and a slash is added only where the element does not end in one: "x//" stays as it is.
// max_len counts the added slash: "/usr/bin" is stored as "/usr/bin/", which makes 9.
TEST_F(SearchListTest, AddStringSplitsAndNormalises) {
    const struct {
        const char* text;
        strings expected;
        int max_len;
    } cases[] = {
        {"/usr/bin:/bin/", {"/usr/bin/", "/bin/"}, 9},
        {"a::b", {"a/", "./", "b/"}, 2},
        {"", {"./"}, 2},
        {":a", {"./", "a/"}, 2},
        {"a:", {"a/", "./"}, 2},
        {":", {"./", "./"}, 2},
        {"/", {"/"}, 1},
        {"x//:long/dir", {"x//", "long/dir/"}, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        owned_list list;
        search_list_add_string(c.text, &list.list);
        EXPECT_EQ(prefixes(list.list), c.expected);
        EXPECT_EQ(list->max_len, c.max_len);
    }
}

TEST_F(SearchListTest, AddStringAppendsBehindExistingEntries) {
    owned_list list{"first/"};
    search_list_add_string("x:y", &list.list);
    EXPECT_EQ(prefixes(list.list), (strings{"first/", "x/", "y/"}));
}

// A long PATH keeps every element in order, and later additions still go
// behind it, whether they come from a string or one at a time.
TEST_F(SearchListTest, LongStringKeepsOrderAndLaterAppendsFollowIt) {
    owned_list list{"first/"};
    std::string text;
    strings expected{"first/"};
    for (int i = 0; i < 5000; ++i) {
        text += (i ? ":" : "") + std::to_string(i);
        expected.push_back(std::to_string(i) + "/");
    }
    search_list_add_string(text.c_str(), &list.list);
    // Two colons with nothing around them are three empty elements, hence the three "./" expected
    // below.
    search_list_add_string("::", &list.list);
    search_list_append(&list.list, "last/");
    for (const char* tail : {"./", "./", "./", "last/"})
        expected.push_back(tail);
    EXPECT_EQ(prefixes(list.list), expected);
}

// An unset variable adds nothing, while one that is set but empty counts as one empty element and
// adds "./".
TEST_F(SearchListTest, AddEnv) {
    const char* name = "ZARN_SEARCH_LIST_TEST_VARIABLE";
    const struct {
        const char* value; // null: unset
        strings expected;
    } cases[] = {
        {nullptr, {}},
        {"", {"./"}},
        {"/opt/bin:rel", {"/opt/bin/", "rel/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value != nullptr)
            setenv(name, c.value, 1);
        else
            unsetenv(name);
        owned_list list;
        search_list_add_env(name, &list.list);
        // Removed before the check, so that no value outlives its case.
        unsetenv(name);
        EXPECT_EQ(prefixes(list.list), c.expected);
    }
}

// Unlike the elements of a split string, "middle" gets no slash. Each prepend goes before all that
// is there, so the second "front/" ends up ahead of the first, and both stay in the list.
TEST_F(SearchListTest, SinglePrefixesStoredUnchangedAtChosenEnd) {
    owned_list list;
    search_list_append(&list.list, "middle");
    search_list_prepend(&list.list, "front/");
    search_list_append(&list.list, "back/");
    search_list_prepend(&list.list, "front/"); // duplicates are kept
    EXPECT_EQ(prefixes(list.list), (strings{"front/", "front/", "middle", "back/"}));
}

// The flag is not a plain truth value: 2 is nonzero but even and appends, while 3 prepends.
// Negative values follow the same rule, as -1 has bit zero set and -2 does not.
TEST_F(SearchListTest, InsertLooksAtBitZeroOnly) {
    const struct {
        int flag;
        bool front;
    } cases[] = {{1, true}, {0, false}, {2, false}, {3, true}, {-1, true}, {-2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flag " << c.flag);
        owned_list list{"a/", "b/"};
        search_list_insert(&list.list, "new/", c.flag);
        EXPECT_EQ(prefixes(list.list),
                  (c.front ? strings{"new/", "a/", "b/"} : strings{"a/", "b/", "new/"}));
    }
}

// Follows max_len through a series of additions: "abc" makes it 3, the shorter "a" leaves it
// there, "abcdefg" raises it to 7, and "abcdefghij" to 11 because the split adds a slash to its 10
// characters. An empty prefix is accepted and changes nothing. The terminating null is not
// counted.
TEST_F(SearchListTest, MaxLenOnlyGrows) {
    owned_list list;
    EXPECT_EQ(list->max_len, 0);
    search_list_prepend(&list.list, "abc");
    EXPECT_EQ(list->max_len, 3);
    search_list_append(&list.list, "a");
    EXPECT_EQ(list->max_len, 3);
    search_list_insert(&list.list, "abcdefg", 0);
    EXPECT_EQ(list->max_len, 7);
    search_list_add_string("ab:abcdefghij", &list.list);
    EXPECT_EQ(list->max_len, 11);
    search_list_insert(&list.list, "", 1);
    EXPECT_EQ(list->max_len, 11);
}

// Two directories holding the same names in different forms.
class SearchFindTest : public SearchListTest {
  protected:
    // Under dirtool, dirlink, dangling and data, directory one holds something that a search may
    // have to reject, and two holds an executable file of the same name. A result from two
    // therefore shows that the entry in one was looked at and passed over, not that the name was
    // missing there.
    void SetUp() override {
        one = root.file("one") + "/";
        two = root.file("two") + "/";
        test::make_dirs(one);
        test::make_dirs(two);
        test::write_file(one + "tool", "", 0755);
        test::write_file(two + "tool", "", 0755);
        test::make_dirs(one + "dirtool");
        // With every permission bit set, an access check alone would accept the directory, so only
        // its type can rule it out.
        chmod((one + "dirtool").c_str(), 0777);
        test::write_file(two + "dirtool", "", 0755);
        // A relative link target is resolved from the directory holding the link, so this one
        // leads from one into two. The target of the next link is never created.
        ASSERT_EQ(symlink("../two/tool", (one + "link").c_str()), 0);
        ASSERT_EQ(symlink("../two/absent", (one + "dangling").c_str()), 0);
        ASSERT_EQ(symlink("dirtool", (one + "dirlink").c_str()), 0);
        test::write_file(two + "dirlink", "", 0755);
        test::write_file(two + "dangling", "", 0755);
        test::write_file(one + "data", "", 0644);
        test::write_file(two + "data", "", 0755);
    }

    test::scoped_temp_dir root;
    // Both end in a slash, since a prefix and a name are joined without one.
    std::string one;
    std::string two;
};

// The case table points into the three lists, which therefore have to outlive it. The two "data"
// cases differ only in mode: the copy in one has mode 0644, so a search for X_OK moves on to two,
// while R_OK stops at one. In the last case the path comes back as joined, with its ".." left in.
TEST_F(SearchFindTest, RelativeNames) {
    owned_list both{one, two};
    owned_list reversed{two, one};
    owned_list empty;
    const struct {
        const char* what;
        const search_list* list;
        const char* name;
        int mode;
        std::optional<std::string> expected;
    } cases[] = {
        {"earlier entry wins", &both.list, "tool", X_OK, one + "tool"},
        {"earlier entry wins, reversed", &reversed.list, "tool", X_OK, two + "tool"},
        {"directory passed over", &both.list, "dirtool", X_OK, two + "dirtool"},
        {"directory passed over for read", &both.list, "dirtool", R_OK, two + "dirtool"},
        {"symlink to a file accepted", &both.list, "link", X_OK, one + "link"},
        {"dangling symlink passed over", &both.list, "dangling", F_OK, two + "dangling"},
        {"symlink to a directory passed over", &both.list, "dirlink", X_OK, two + "dirlink"},
        {"mode respected", &both.list, "data", X_OK, two + "data"},
        {"readable in the first entry", &both.list, "data", R_OK, one + "data"},
        {"nothing anywhere", &both.list, "absent", F_OK, std::nullopt},
        {"empty list", &empty.list, "tool", F_OK, std::nullopt},
        {"name with a directory part", &both.list, "../two/tool", X_OK, one + "../two/tool"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(find(*c.list, c.name, c.mode), c.expected);
    }
}

// Prefixes are joined by plain concatenation, without a separator.
TEST_F(SearchFindTest, PrefixJoinedWithoutSeparator) {
    owned_list list{one + "to"};
    EXPECT_EQ(find(list.list, "ol", X_OK), one + "tool");
}

// For an absolute name the entries play no part, but the mode still counts: the "data" in one is
// not executable, and the executable one in two is not tried in its place.
TEST_F(SearchFindTest, AbsoluteNamesIgnoreTheList) {
    owned_list list{one, "/"};
    // Taken as given, even a directory.
    EXPECT_EQ(find(list.list, two + "tool", X_OK), two + "tool");
    EXPECT_EQ(find(list.list, one + "dirtool", X_OK), one + "dirtool");
    EXPECT_EQ(find(list.list, one + "data", X_OK), std::nullopt);
    // one + "/tool" exists, but an absolute name is never joined to a prefix.
    EXPECT_EQ(find(list.list, "/tool", F_OK), std::nullopt);
    owned_list empty;
    EXPECT_EQ(find(empty.list, two + "tool", X_OK), two + "tool");
}

// The result must be a separate buffer even when it equals the name passed in, because the caller
// hands it to free.
TEST_F(SearchFindTest, ResultIsCallersCopy) {
    owned_list list{one};
    const std::string name = two + "tool";
    char* found = search_list_find(&list.list, name.c_str(), F_OK);
    ASSERT_NE(found, nullptr);
    EXPECT_NE(found, name.c_str());
    EXPECT_STREQ(found, name.c_str());
    std::free(found);
}

// Only one capture of standard error can be active at a time, so the operation must not start
// another.
std::string captured_stderr(const std::function<void()>& operation) {
    ::testing::internal::CaptureStderr();
    operation();
    return ::testing::internal::GetCapturedStderr();
}

// Only the exact value 1 turns tracing on; 255 has bit zero set too, yet must print nothing. A
// missing absolute name still reaches the check for an empty list, so with no entries it prints
// two failure lines, and with a filled list just one.
TEST_F(SearchFindTest, TraceLinesOnlyWhileFlagIsOne) {
    owned_list filled{one};
    owned_list empty;
    auto lookup = [](const search_list& list, std::string name) {
        // The name is captured by value, because the parameter is gone when the closure runs. The
        // list is captured by reference and must outlive the table. Freeing the result also covers
        // a failed lookup, as free accepts null.
        return [&list, name] { std::free(search_list_find(&list, name.c_str(), X_OK)); };
    };
    const std::string abs_tool = two + "tool";
    const struct {
        const char* what;
        std::function<void()> operation;
        std::string trace;
    } cases[] = {
        {"add string",
         [] {
             owned_list list;
             search_list_add_string("a::/b/", &list.list);
         },
         "Convert string 'a::/b/' into prefixes, separator = ':'\n"
         "  - add prefix: a/\n"
         "  - add prefix: ./\n"
         "  - add prefix: /b/\n"},
        {"relative found", lookup(filled.list, "tool"), "Looking for 'tool'\n"},
        {"relative missing", lookup(filled.list, "absent"), "Looking for 'absent'\n"},
        {"relative in empty list", lookup(empty.list, "tool"),
         "Looking for 'tool'\n  - failed: no entries in prefix list\n"},
        {"absolute found", lookup(empty.list, abs_tool),
         "Looking for '" + abs_tool + "'\n  - found: absolute path\n"},
        {"absolute missing", lookup(filled.list, "/absent"),
         "Looking for '/absent'\n  - failed to locate using absolute path\n"},
        {"absolute missing, empty list", lookup(empty.list, "/absent"),
         "Looking for '/absent'\n  - failed to locate using absolute path\n"
         "  - failed: no entries in prefix list\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (unsigned char flag : {0, 1, 2, 255}) {
            set_search_trace(flag);
            std::string text = captured_stderr(c.operation);
            set_search_trace(0);
            EXPECT_EQ(text, flag == 1 ? c.trace : "") << "flag " << int(flag);
        }
    }
}

} // namespace
} // namespace zarn
