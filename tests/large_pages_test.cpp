// SPDX-License-Identifier: BSD-2-Clause
#include "support/large_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace zarn {
namespace {

#ifdef __linux__
// The VmFlags of the mapping that holds address, from /proc/self/smaps.
std::string flags_of_mapping_at(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream fields(line);
        if (fields >> std::hex >> start >> dash >> end && dash == '-' &&
            line.find(':') > line.find(' ')) {
            inside = start <= at && at < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return "";
}

bool kernel_gives_huge_pages() {
    std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string setting;
    std::getline(enabled, setting);
    return !setting.empty() && setting.find("[never]") == std::string::npos;
}

// A large block is advised whole, its first and last pages too (advice on
// part of its mapping would split the mapping), and keeps its contents; a
// small one is left alone.
// NoQemu_: the kernel's record of the advice given for a block is read;
// qemu-user takes memory advice without passing it on.
TEST(LargePagesTest, NoQemu_LargeBlocksAreAdvisedAndKeepTheirContents) {
    if (!kernel_gives_huge_pages())
        GTEST_SKIP() << "no transparent huge pages in this kernel";
    for (std::size_t size : {large_block_size, large_block_size * 3 + 12345}) {
        auto* block = static_cast<unsigned char*>(std::malloc(size));
        ASSERT_NE(block, nullptr);
        for (std::size_t i = 0; i < size; i += 4096)
            block[i] = static_cast<unsigned char>(i / 4096);
        prefer_large_pages(block, size);
        for (const unsigned char* p : {block, block + size / 2, block + size - 1})
            EXPECT_NE(flags_of_mapping_at(p).find(" hg"), std::string::npos) << "size " << size;
        bool same = true;
        for (std::size_t i = 0; i < size; i += 4096)
            same &= block[i] == static_cast<unsigned char>(i / 4096);
        EXPECT_TRUE(same);
        std::free(block);
    }
    const std::size_t small = large_block_size / 2;
    void* block = std::malloc(small);
    ASSERT_NE(block, nullptr);
    prefer_large_pages(block, small);
    EXPECT_EQ(flags_of_mapping_at(block).find(" hg"), std::string::npos);
    std::free(block);
}
#endif

} // namespace
} // namespace zarn
