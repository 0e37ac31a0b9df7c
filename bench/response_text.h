// SPDX-License-Identifier: BSD-2-Clause
// The response file the benchmarks work on: a million object paths, about
// 24 MB, as a large link or archive step would pass on.
#pragma once

#include <cstdio>
#include <string>

namespace zarn::bench {

constexpr int path_count = 1'000'000;

// Every tenth path holds a space, escaped as the writer would write it.
inline std::string make_response_text() {
    std::string text;
    text.reserve(static_cast<std::size_t>(path_count) * 25);
    char line[64];
    for (int i = 0; i < path_count; ++i) {
        const int length = std::snprintf(
            line, sizeof line,
            i % 10 == 0 ? "build/d%03d/a\\ b%06d.o\n" : "build/d%03d/file%06d.o\n", i % 1000, i);
        text.append(line, static_cast<std::size_t>(length));
    }
    return text;
}

} // namespace zarn::bench
