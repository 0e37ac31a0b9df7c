// SPDX-License-Identifier: BSD-2-Clause
// Systems where large pages are not asked for: FreeBSD promotes a large,
// aligned, fully used block to superpages by itself.
#include "support/large_pages.h"

namespace zarn {

void prefer_large_pages(void*, std::size_t) {}

} // namespace zarn
