// SPDX-License-Identifier: BSD-2-Clause
#include "support/concat.h"

#include "support/alloc.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace zarn {

// Joins null-terminated argument lists into one string, placed in the caller's memory, in a shared
// buffer or in a fresh block. The variadic functions open and close the argument list, while
// length_of and copy_into walk it up to the first null pointer. Memory the caller supplies must
// hold concat_total_length plus one byte. The shared buffer starts out null, so it has to be set
// before concat_into_shared runs.
char* concat_shared_buffer = nullptr;

namespace {

std::uint64_t length_of(const char* first, va_list args) {
    std::uint64_t total = 0;
    for (const char* piece = first; piece != nullptr; piece = va_arg(args, const char*))
        total += std::strlen(piece);
    return total;
}

char* copy_into(char* destination, const char* first, va_list args) {
    char* end = destination;
    for (const char* piece = first; piece != nullptr; piece = va_arg(args, const char*)) {
        std::size_t length = std::strlen(piece);
        std::memcpy(end, piece, length);
        end += length;
    }
    *end = '\0';
    return destination;
}

// Two passes over the list and one allocation.
char* concat_list(const char* first, va_list args) {
    va_list again;
    // Measuring uses up args, so the copying pass needs its own list, taken before length_of runs.
    va_copy(again, args);
    std::uint64_t total = length_of(first, args);
    // The total leaves out the terminator: "ab" and "cde" give 5, so 6 bytes are requested.
    char* result = static_cast<char*>(alloc_or_die(total + 1));
    copy_into(result, first, again);
    va_end(again);
    return result;
}

} // namespace

std::uint64_t concat_total_length(const char* first, ...) {
    va_list args;
    va_start(args, first);
    std::uint64_t total = length_of(first, args);
    va_end(args);
    return total;
}

char* concat_into(char* destination, const char* first, ...) {
    va_list args;
    va_start(args, first);
    copy_into(destination, first, args);
    va_end(args);
    return destination;
}

char* concat_into_shared(const char* first, ...) {
    va_list args;
    va_start(args, first);
    copy_into(concat_shared_buffer, first, args);
    va_end(args);
    return concat_shared_buffer;
}

char* concat_strings(const char* first, ...) {
    va_list args;
    va_start(args, first);
    char* result = concat_list(first, args);
    va_end(args);
    return result;
}

char* concat_and_free(char* old, const char* first, ...) {
    va_list args;
    va_start(args, first);
    char* result = concat_list(first, args);
    va_end(args);
    // Freed last, because the pieces just copied may include old itself.
    std::free(old);
    return result;
}

} // namespace zarn
