// SPDX-License-Identifier: BSD-2-Clause
#include "support/running_program.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace zarn {
namespace {

// This test program itself, as the build made it.
const std::string own_file = ZARN_BINARY_DIR "/tests/running_program_test";

TEST(RunningProgram, NamesTheFileOfThisProgram) {
    char* path = running_program_path();
#if defined(__linux__) || defined(__FreeBSD__)
    ASSERT_NE(path, nullptr);
    const std::string found = path;
    std::free(path);
    EXPECT_EQ(found.front(), '/') << found;
    struct stat seen, built;
    ASSERT_EQ(stat(found.c_str(), &seen), 0) << found;
    ASSERT_EQ(stat(own_file.c_str(), &built), 0) << own_file;
    EXPECT_TRUE(seen.st_dev == built.st_dev && seen.st_ino == built.st_ino)
        << found << " is not " << own_file;
#else
    EXPECT_EQ(path, nullptr); // no record known on this system
#endif
}

// The file itself, looked at through the record's name or the system's own
// handle: the same device and inode as the built file.
TEST(RunningProgram, FileIsThisProgramsFile) {
    struct stat running, built;
    const bool known = running_program_file(&running);
#if defined(__linux__) || defined(__FreeBSD__)
    ASSERT_TRUE(known);
    ASSERT_EQ(stat(own_file.c_str(), &built), 0) << own_file;
    EXPECT_EQ(running.st_dev, built.st_dev);
    EXPECT_EQ(running.st_ino, built.st_ino);
#else
    EXPECT_FALSE(known);      // no record known on this system
#endif
}

} // namespace
} // namespace zarn
