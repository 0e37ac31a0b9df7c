// SPDX-License-Identifier: BSD-2-Clause
#include "driver/tool_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zarn {
namespace {

struct status_case {
    int wait_status;
    int exit_status;
    std::string message; // after "tool"
    int ending_signal;   // that ended the tool, 0 for none
};

TEST(ExitStatusFromWait, DecodesEveryKindOfStatus) {
    // The expected text comes from strsignal because its wording depends on the platform, and each
    // result is copied into a string since a later call may overwrite the buffer.
    const std::string term = std::string(" [") + strsignal(15) + "]";
    const std::string abrt = std::string(" [") + strsignal(6) + "]";
    // An exit code sits in bits 8 to 15, so 3 << 8 expects 3. A fatal signal sits in the low seven
    // bits with 0x80 marking a core dump, so 6 | 0x80 expects signal 6 and exit status 1.
    const status_case cases[] = {
        {0, 0, "", 0},
        {3 << 8, 3, "", 0},
        {255 << 8, 255, "", 0},
        {15, 1, " terminated with signal 15" + term + "\n", 15},
        {6 | 0x80, 1, " terminated with signal 6" + abrt + ", core dumped\n", 6},
        {0x137f, 1, "", 0}, // stopped by a signal
        {0x13, 1, "", 0},   // continued
    };
    for (const status_case& c : cases) {
        SCOPED_TRACE(c.wait_status);
        ::testing::internal::CaptureStderr();
        int status = exit_status_from_wait(c.wait_status, "tool");
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.exit_status);
        // An empty message means nothing may be printed, not even the tool's name.
        EXPECT_EQ(err, c.message.empty() ? "" : "tool" + c.message);
        EXPECT_EQ(ending_signal(c.wait_status), c.ending_signal);
    }
}

} // namespace
} // namespace zarn
