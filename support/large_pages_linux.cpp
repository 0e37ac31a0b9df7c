// SPDX-License-Identifier: BSD-2-Clause
// Linux: transparent huge pages, which the kernel may be set to give only to
// the ranges that ask for them (madvise).
#include "support/large_pages.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace zarn {

void prefer_large_pages(void* block, std::size_t size) {
    if (size < large_block_size)
        return;
    // Rounded out to whole pages: the advice changes no contents, and a block
    // of its own mapping is then advised whole, so that the mapping stays one
    // piece that realloc can still grow in place.
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(block) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + size + page - 1) & ~(page - 1);
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

} // namespace zarn
