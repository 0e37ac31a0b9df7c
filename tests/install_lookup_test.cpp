// SPDX-License-Identifier: BSD-2-Clause
// The lookups in-process, where the programs' own tests cannot look: they
// report a missing file by returning null, so that a caller may go on and
// look up the rest, and -B at the end changes nothing.
#include "driver/install_lookup.h"

#include "tests/test_util.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace zarn {
namespace {

using test::scoped_temp_dir;
using strings = std::vector<std::string>;

const std::string triple = ZARN_TARGET_TRIPLE;
const std::string version = ZARN_COMPILER_VERSION;

void free_list(search_list* list) {
    for (search_dir* entry = list->entries; entry != nullptr;) {
        search_dir* next = entry->next;
        std::free(entry->prefix);
        std::free(entry);
        entry = next;
    }
}

strings prefixes(const search_list& list) {
    strings result;
    for (const search_dir* entry = list.entries; entry != nullptr; entry = entry->next)
        result.emplace_back(entry->prefix);
    return result;
}

std::optional<std::string> taken(char* found) {
    if (found == nullptr)
        return std::nullopt;
    std::string result = found;
    std::free(found);
    return result;
}

// Lists seeded from a layout of the test's own directory, with PATH set.
class InstallLookupTest : public ::testing::Test {
  protected:
    scoped_temp_dir temp;
    std::string lib = temp.path() + "/lib/zarn/";
    std::string libexec = temp.path() + "/libexec/zarn/";
    std::string path_dir = temp.path() + "/path/";
    search_lists lists{};

    std::optional<std::string> saved_path;

    void SetUp() override {
        if (const char* value = std::getenv("PATH"))
            saved_path = value;
        setenv("PATH", path_dir.c_str(), 1);
        seed_search_lists({lib.c_str(), libexec.c_str()}, &lists);
        // The tools' directory is reached through it.
        test::make_dirs(lib + triple + "/" + version);
    }
    void TearDown() override {
        free_list(&lists.install_dirs);
        free_list(&lists.path_dirs);
        if (saved_path)
            setenv("PATH", saved_path->c_str(), 1);
        else
            unsetenv("PATH");
    }

    std::string tool_dir() const {
        return lib + triple + "/" + version + "/../../../../" + triple + "/bin/";
    }
    std::string plugin_dir() const { return libexec + triple + "/" + version + "/"; }
};

TEST_F(InstallLookupTest, ListsAndRootFollowTheLayout) {
    EXPECT_EQ(prefixes(lists.install_dirs), (strings{tool_dir(), plugin_dir()}));
    EXPECT_EQ(prefixes(lists.path_dirs), strings{path_dir});
    // The tools' directory is the root's <triple>/bin.
    EXPECT_EQ(taken(install_root({lib.c_str(), libexec.c_str()})).value_or("") + triple + "/bin/",
              tool_dir());
}

// Each missing file is a null result and no message; the messages are the
// reporters' alone.
TEST_F(InstallLookupTest, MissingFilesAreNullAndSilent) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(taken(find_plugin(lists)), std::nullopt);
    for (const char* tool : {"ar", "nm", "ranlib"})
        EXPECT_EQ(taken(find_tool(lists, tool)), std::nullopt) << tool;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    ::testing::internal::CaptureStderr();
    report_missing_plugin("prog");
    report_missing_tool("prog", "nm");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "prog: Cannot find plugin '" ZARN_PLUGIN_FILE_NAME "'\n"
              "prog: Cannot find binary '" +
                  triple + "-nm'\n");
}

// The plain name only in the installation, the cross-prefixed one only in
// PATH; the installation first.
TEST_F(InstallLookupTest, ToolNamesEachInTheirOwnList) {
    struct tool_case {
        strings files; // under the test's directory
        std::optional<std::string> found;
    };
    const std::string cross = triple + "-nm";
    const std::string tools = triple + "/bin/";
    const tool_case cases[] = {
        {{tools + "nm"}, tool_dir() + "nm"},
        {{"path/" + cross}, path_dir + cross},
        {{tools + "nm", "path/" + cross}, tool_dir() + "nm"},
        {{"path/nm", tools + cross}, std::nullopt},
    };
    for (const tool_case& c : cases) {
        std::string files;
        for (const std::string& file : c.files) {
            test::make_dirs(temp.file(file.substr(0, file.rfind('/'))));
            test::write_file(temp.file(file), "", 0755);
            files += file + " ";
        }
        SCOPED_TRACE(files);
        EXPECT_EQ(taken(find_tool(lists, "nm")), c.found);
        for (const std::string& file : c.files)
            std::remove(temp.file(file).c_str());
    }
}

TEST_F(InstallLookupTest, PrefixOptionAtTheEndChangesNothing) {
    strings args = {"zarn-config", "--check", "-B"};
    std::vector<char*> argv = test::as_vector(args);
    int argc = 3;
    EXPECT_FALSE(take_prefix_option(&argc, argv.data(), &lists));
    EXPECT_EQ(argc, 3);
    EXPECT_EQ(std::string(argv[2]), "-B");
    EXPECT_EQ(prefixes(lists.install_dirs), (strings{tool_dir(), plugin_dir()}));
    EXPECT_EQ(prefixes(lists.path_dirs), strings{path_dir});
}

TEST_F(InstallLookupTest, PrefixOptionGoesInFrontOfBothLists) {
    strings args = {"zarn-config", "-B", "/opt/x", "--check"};
    std::vector<char*> argv = test::as_vector(args);
    int argc = 4;
    EXPECT_TRUE(take_prefix_option(&argc, argv.data(), &lists));
    EXPECT_EQ(argc, 2);
    EXPECT_EQ(std::string(argv[1]), "--check");
    EXPECT_EQ(argv[2], nullptr);
    EXPECT_EQ(prefixes(lists.install_dirs), (strings{"/opt/x/", tool_dir(), plugin_dir()}));
    EXPECT_EQ(prefixes(lists.path_dirs), (strings{"/opt/x/", path_dir}));
}

} // namespace
} // namespace zarn
