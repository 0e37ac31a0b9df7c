// SPDX-License-Identifier: BSD-2-Clause
// What a function owns for a while and gives back on every way out: a
// std::unique_ptr with one of these releasers. What is handed to the caller
// leaves through release().
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace zarn {

// A block from alloc_or_die, malloc or strdup: owned<char>, or owned<char[]>
// for a buffer written by index.
struct free_block {
    void operator()(void* block) const noexcept { std::free(block); }
};
template <class T> using owned = std::unique_ptr<T, free_block>;

// A null-terminated vector of such blocks, itself such a block.
struct free_vector {
    void operator()(char** vector) const noexcept {
        for (char** p = vector; *p != nullptr; ++p)
            std::free(*p);
        std::free(vector);
    }
};
using owned_vector = std::unique_ptr<char*[], free_vector>;

// An open stream, closed without a look at the result: only for streams that
// were read.
struct close_stream {
    void operator()(std::FILE* stream) const noexcept { std::fclose(stream); }
};
using owned_stream = std::unique_ptr<std::FILE, close_stream>;

} // namespace zarn
