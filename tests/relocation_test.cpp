// A moved installation tree keeps working however the program is started.
#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace zarn::testing {
namespace {

using strings = std::vector<std::string>;

// Each test starts zarn-nm from a temporary installation tree in a different way and checks which
// tool and plugin it finds. SetUp puts the program, the nm tool and the plugin into the tree, and
// options() names a record file in the environment. After a successful run, the arguments recorded
// there must equal expected_from() for the tree; the last test instead expects an error and no
// record.
class RelocationTest : public ::testing::Test {
  protected:
    scoped_temp_dir temp;
    // A space in the path: trees are unpacked anywhere.
    install_tree tree{temp.file("moved tree")};
    std::string record = temp.file("record");
    std::string elsewhere = temp.file("elsewhere");

    void SetUp() override {
        tree.add_program("zarn-nm");
        tree.add_tool("nm");
        tree.add_plugin();
        make_dirs(elsewhere);
    }

    run_options options(std::map<std::string, std::optional<std::string>> env = {}) const {
        env.emplace("RECORD_FILE", record);
        // emplace keeps a key that is already present, so a ZARN_EXEC_PREFIX given by the test
        // wins over this default of no value.
        env.emplace("ZARN_EXEC_PREFIX", std::nullopt);
        return {.env = env};
    }

    // The trailing "x.o" is the caller's own argument, so this fits only runs started with exactly
    // {"x.o"}.
    strings expected_from(const install_tree& found_in) const {
        return {found_in.found_tool_path("nm"), "--plugin", found_in.found_plugin_path(), "x.o"};
    }
};

TEST_F(RelocationTest, AbsolutePath) {
    run_result result = run_program(tree.program("zarn-nm"), {"x.o"}, options());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(recorded_args(record), expected_from(tree));
}

TEST_F(RelocationTest, RelativePathFromAnotherDirectory) {
    run_options opts = options();
    opts.cwd = elsewhere;
    // The tree and elsewhere are siblings under temp, so one step up from the working directory
    // reaches the tree.
    opts.argv0 = "../moved tree/bin/zarn-nm";
    run_result result = run_program(tree.program("zarn-nm"), {"x.o"}, opts);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(recorded_args(record), expected_from(tree));
}

TEST_F(RelocationTest, FoundThroughPath) {
    // The search has to get past a missing directory and an empty element, which means the working
    // directory; that one holds no zarn-nm here.
    run_options opts = options({{"PATH", "/nonexistent::" + tree.bin_dir}});
    opts.cwd = elsewhere;
    opts.argv0 = "zarn-nm"; // as a shell started it after a PATH search
    run_result result = run_program(tree.program("zarn-nm"), {"x.o"}, opts);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(recorded_args(record), expected_from(tree));
}

TEST_F(RelocationTest, SymbolicLinkInAnotherDirectory) {
    std::string link = elsewhere + "/zarn-nm";
    ASSERT_EQ(symlink(tree.program("zarn-nm").c_str(), link.c_str()), 0);
    run_result result = run_program(link, {"x.o"}, options());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(recorded_args(record), expected_from(tree));
}

TEST_F(RelocationTest, ExecPrefixNamesTheTree) {
    // Started from a copy outside any tree, the variable alone leads to it.
    std::string loose = elsewhere + "/wrapper";
    copy_file(tree.program("zarn-nm"), loose);
    run_result result =
        run_program(loose, {"x.o"}, options({{"ZARN_EXEC_PREFIX", tree.bin_dir + "/"}}));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(recorded_args(record), expected_from(tree));
}

TEST_F(RelocationTest, TreeMovedAsAWholeKeepsWorking) {
    std::string moved = temp.file("second place");
    ASSERT_EQ(rename(tree.root.c_str(), moved.c_str()), 0);
    // After the rename the paths in tree lead nowhere, so the program and the expected paths both
    // come from now.
    install_tree now{moved};
    run_result result = run_program(now.program("zarn-nm"), {"x.o"}, options());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(recorded_args(record), expected_from(now));
}

TEST_F(RelocationTest, BuiltInPlaceKeepsBuiltInDirectories) {
    // Taken to lie in the built-in bin directory, the program does not look
    // in the tree it was started from.
    run_result result = run_program(tree.program("zarn-nm"), {"x.o"},
                                    options({{"ZARN_EXEC_PREFIX", "/usr/local/bin/"}}));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              tree.program("zarn-nm") + ": Cannot find plugin '" + ZARN_PLUGIN_FILE_NAME + "'\n");
    EXPECT_FALSE(file_exists(record));
}

} // namespace
} // namespace zarn::testing
