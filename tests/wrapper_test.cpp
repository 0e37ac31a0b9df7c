// SPDX-License-Identifier: BSD-2-Clause
#include "driver/wrapper.h"

#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// What main.cpp gives each program (declared in driver/build_config.h); here
// the driver is zarn-ar.
namespace zarn::config {
extern const char tool_name[] = "ar";
extern const char program_name[] = "zarn-ar";
extern const bool dash_first_argument = true;
} // namespace zarn::config

namespace zarn {
namespace {

using strings = std::vector<std::string>;

// Frees blocks of every small size filled with a byte that makes no valid
// pointer, so that a slot the program reuses without writing it shows as
// garbage instead of reading as null from fresh memory.
void dirty_the_heap() {
    std::vector<void*> blocks;
    for (std::size_t size = 16; size <= 1024; size += 8) {
        for (int i = 0; i < 8; ++i) {
            void* block = std::malloc(size);
            std::memset(block, 0xa5, size);
            blocks.push_back(block);
        }
    }
    for (void* block : blocks)
        std::free(block);
}

// An empty argument vector, not even element 0, which a kernel may turn into
// {""} before an exec-based test could see it: the tool gets the plugin option
// and nothing after it. The program runs in a child of this test, found
// through ZARN_EXEC_PREFIX, and leaves by _exit: the leak checker of the
// sanitizer build would report what the program keeps to its end by design.
TEST(WrapperMainTest, EmptyArgumentVectorHandsOnThePluginOptionAlone) {
    test::scoped_temp_dir dir;
    const test::install_tree tree(dir.file("root"));
    tree.add_tool("ar");
    tree.add_plugin();
    const std::string record = dir.file("record");
    EXPECT_EXIT(
        {
            setenv("RECORD_FILE", record.c_str(), 1);
            setenv("ZARN_EXEC_PREFIX", (tree.bin_dir + "/").c_str(), 1);
            char* argv[] = {nullptr};
            dirty_the_heap();
            const int status = wrapper_main(0, argv);
            std::fflush(nullptr);
            _exit(status);
        },
        ::testing::ExitedWithCode(0), "^$");
    EXPECT_EQ(test::recorded_args(record),
              (strings{tree.found_tool_path("ar"), "--plugin", tree.found_plugin_path()}));
}

} // namespace
} // namespace zarn
