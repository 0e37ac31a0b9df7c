// SPDX-License-Identifier: BSD-2-Clause
#include "support/path_util.h"

#include "tests/test_util.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace zarn {
namespace {

using test::make_dirs;
using test::scoped_temp_dir;
using test::write_file;

struct malloc_string {
    char* text;
    explicit malloc_string(char* t) : text(t) {}
    ~malloc_string() { std::free(text); }
    malloc_string(const malloc_string&) = delete;
    malloc_string& operator=(const malloc_string&) = delete;
};

// The split as strings; is_null when it yielded nothing.
struct split_result {
    bool is_null = true;
    int count = -1;
    std::vector<std::string> components;
};

split_result split(const char* path) {
    split_result result;
    int count = -1;
    char** components = split_path_components(path, &count);
    if (components == nullptr) {
        result.count = count;
        return result;
    }
    result.is_null = false;
    result.count = count;
    for (char** p = components; *p != nullptr; ++p) {
        result.components.emplace_back(*p);
        std::free(*p);
    }
    std::free(components);
    return result;
}

TEST(SplitPathComponents, CutsAfterEverySeparatorRun) {
    struct row {
        const char* path;
        std::vector<std::string> expected;
    };
    const row rows[] = {
        {"/usr/local/bin/", {"/", "usr/", "local/", "bin/"}},
        {"a/b", {"a/", "b"}},
        {"//", {"//"}},
        {"/usr//local", {"/", "usr//", "local"}},
        {"zarn-ar", {"zarn-ar"}},
        {"///a//b///", {"///", "a//", "b///"}},
        {"./zarn-ar", {"./", "zarn-ar"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        const split_result got = split(r.path);
        ASSERT_FALSE(got.is_null);
        EXPECT_EQ(got.components, r.expected);
        EXPECT_EQ(got.count, static_cast<int>(r.expected.size()));
        std::string joined;
        for (const std::string& c : got.components)
            joined += c;
        EXPECT_EQ(joined, r.path);
    }
}

TEST(SplitPathComponents, EmptyOrNullPathYieldsNullAndLeavesCount) {
    EXPECT_TRUE(split("").is_null);
    EXPECT_EQ(split("").count, -1);
    EXPECT_TRUE(split(nullptr).is_null);
}

TEST(SplitPathComponents, CountMayBeNull) {
    char** components = split_path_components("/a/b", nullptr);
    ASSERT_NE(components, nullptr);
    EXPECT_STREQ(components[0], "/");
    EXPECT_STREQ(components[1], "a/");
    EXPECT_STREQ(components[2], "b");
    EXPECT_EQ(components[3], nullptr);
    for (char** p = components; *p != nullptr; ++p)
        std::free(*p);
    std::free(components);
}

// Both basenames point into their argument; the table gives the offset.
TEST(PathBasename, ReturnsTailAfterLastSeparator) {
    struct row {
        const char* path;
        std::size_t plain_offset; // path_basename
        std::size_t dos_offset;   // dos_path_basename
    };
    const row rows[] = {
        {"/usr/local/bin/", 15, 15},
        {"zarn-ar", 0, 0},
        {"/usr/bin/ar", 9, 9},
        {"/", 1, 1},
        {"", 0, 0},
        {"D:\\tools\\ar.exe", 0, 9},
        {"D:ar.exe", 0, 2},
        {"tools/x\\ar.exe", 6, 8},
        {"1:ar", 0, 0},      // '1' is no drive letter
        {"d:", 0, 2},        // the drive alone leaves the empty tail
        {":ar", 0, 0},       // no letter in front of the colon
        {"\xC4:ar", 0, 0},   // bytes above 0x7f are no letters
        {"D", 0, 0},         // the second byte is the terminator
        {"a\\b/c\\d", 4, 6}, // '\\' counts only for the DOS form
        {"C:/x/y:z", 5, 5},  // a later colon is no drive
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(path_basename(r.path), r.path + r.plain_offset);
        EXPECT_EQ(dos_path_basename(r.path), r.path + r.dos_offset);
    }
    EXPECT_EQ(path_basename(nullptr), nullptr);
    EXPECT_EQ(dos_path_basename(nullptr), nullptr);
}

std::string canonical(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

class RealPathDup : public ::testing::Test {
  protected:
    scoped_temp_dir tmp;
    std::string base = canonical(tmp.path());
};

TEST_F(RealPathDup, ResolvesLinksDotsAndDoubledSeparators) {
    make_dirs(base + "/pkg/bin");
    write_file(base + "/pkg/bin/tool", "", 0755);
    ASSERT_EQ(symlink((base + "/pkg/bin/tool").c_str(), (base + "/link").c_str()), 0);

    struct row {
        std::string path, expected;
    };
    const row rows[] = {
        {base + "/link", base + "/pkg/bin/tool"},
        {base + "//pkg/./bin/../bin/tool", base + "/pkg/bin/tool"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        malloc_string got(real_path_dup(r.path.c_str()));
        ASSERT_NE(got.text, nullptr);
        EXPECT_EQ(std::string(got.text), r.expected);
        malloc_string resolved(resolved_path(r.path.c_str()));
        ASSERT_NE(resolved.text, nullptr);
        EXPECT_EQ(std::string(resolved.text), r.expected);
    }
}

TEST_F(RealPathDup, UnresolvablePathGivesCopyAndNoResolvedPath) {
    ASSERT_EQ(symlink((base + "/loop-b").c_str(), (base + "/loop-a").c_str()), 0);
    ASSERT_EQ(symlink((base + "/loop-a").c_str(), (base + "/loop-b").c_str()), 0);
    std::string too_long = "/";
    while (too_long.size() <= PATH_MAX)
        too_long += "abcdefgh/";

    const std::string rows[] = {
        base + "/missing/file", base + "/loop-a", too_long, "relative-missing-name", "",
    };
    for (const std::string& path : rows) {
        SCOPED_TRACE(path.substr(0, 80));
        malloc_string got(real_path_dup(path.c_str()));
        ASSERT_NE(got.text, nullptr);
        EXPECT_NE(got.text, path.c_str());
        EXPECT_EQ(std::string(got.text), path);
        // Never the name as it stands: a caller must not take it for resolved.
        EXPECT_EQ(resolved_path(path.c_str()), nullptr);
    }
    EXPECT_EQ(real_path_dup(nullptr), nullptr);
    EXPECT_EQ(resolved_path(nullptr), nullptr);
}

// A canonical path just within the platform's limit must come back whole: the
// result buffer has to be PATH_MAX bytes, not a smaller fixed size (1024 is
// FreeBSD's limit, a quarter of Linux's).
TEST_F(RealPathDup, CanonicalPathAsLongAsThePathLimit) {
    const std::string component = "/" + std::string(60, 'd');
    const std::string tool = "/tool";
    std::string deep = base;
    // The path with "/tool" and its terminating NUL within PATH_MAX.
    while (deep.size() + component.size() + tool.size() < static_cast<std::size_t>(PATH_MAX))
        deep += component;
    make_dirs(deep);
    write_file(deep + tool, "", 0755);

    // Reach it through a short link so the argument itself is short.
    ASSERT_EQ(symlink(deep.c_str(), (base + "/short").c_str()), 0);
    malloc_string got(real_path_dup((base + "/short/tool").c_str()));
    ASSERT_NE(got.text, nullptr);
    EXPECT_EQ(std::string(got.text), deep + tool);
}

} // namespace
} // namespace zarn
