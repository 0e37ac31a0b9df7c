// SPDX-License-Identifier: BSD-2-Clause
// Asking the system to back a large block with its large pages. A block of
// tens of megabytes filled at once (a response file's text, a vector of a
// million arguments) otherwise takes a page fault for every 4 KiB, which costs
// more than the filling. Each system has its source file of this module,
// chosen when the build is configured; where large pages are not asked for
// (FreeBSD promotes such blocks by itself), it does nothing.
#pragma once

#include <cstddef>

namespace zarn {

// Blocks smaller than this are left alone: they gain nothing worth a call.
inline constexpr std::size_t large_block_size = std::size_t{4} << 20;

// A hint only: the block's contents and the program's behaviour are the same
// whether or not the system takes it, and nothing is reported.
void prefer_large_pages(void* block, std::size_t size);

} // namespace zarn
