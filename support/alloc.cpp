// SPDX-License-Identifier: BSD-2-Clause
#include "support/alloc.h"

#include <cstdlib>
#include <cstring>

namespace zarn {

// Sends each allocation to the C library and turns a null result into the end of the process. The
// path runs from the allocating call through report_out_of_memory to fatal_exit, which calls the
// hook, if one is set, and then std::exit. The only shared state is the program name and that
// hook.
const char* alloc_program_name = "";
exit_hook exit_cleanup_hook = nullptr;

// Stores the pointer without copying, so the string must outlive any later report, and it must not
// be null because the report reads its first character.
void set_alloc_program_name(const char* name) {
    alloc_program_name = name;
}

// The report prints the size with %lu, which holds every 64-bit size only
// where long is 64 bits wide, as on the LP64 targets this is built for.
static_assert(sizeof(unsigned long) >= sizeof(std::uint64_t));

void report_out_of_memory(std::uint64_t size) {
    std::fprintf(stderr, "\n%s%sout of memory allocating %lu bytes\n", alloc_program_name,
                 *alloc_program_name ? ": " : "", static_cast<unsigned long>(size));
    fatal_exit(1);
}

void fatal_exit(int status) {
    if (exit_cleanup_hook != nullptr)
        exit_cleanup_hook(status);
    std::exit(status);
}

void* alloc_or_die(std::uint64_t size) {
    // malloc may return null for zero bytes, which would be taken for exhaustion.
    if (size == 0)
        size = 1;
    void* block = std::malloc(size);
    if (block == nullptr)
        report_out_of_memory(size);
    return block;
}

void* calloc_or_die(std::uint64_t count, std::uint64_t size) {
    if (count == 0 || size == 0)
        count = size = 1;
    void* block = std::calloc(count, size);
    if (block == nullptr)
        report_out_of_memory(count * size); // wraps on overflow, as reported
    return block;
}

void* realloc_or_die(void* block, std::uint64_t size) {
    // A zero size could make realloc free the block and return null.
    if (size == 0)
        size = 1;
    void* result = block == nullptr ? std::malloc(size) : std::realloc(block, size);
    if (result == nullptr)
        report_out_of_memory(size);
    return result;
}

char* strdup_or_die(const char* text) {
    std::size_t length = std::strlen(text);
    char* copy = static_cast<char*>(alloc_or_die(length + 1));
    // The extra byte carries the terminator: "abc" copies 4 bytes.
    std::memcpy(copy, text, length + 1);
    return copy;
}

std::FILE* fopen_stream(const char* name, const char* mode) {
    return std::fopen(name, mode);
}

std::FILE* fdopen_stream(int fd, const char* mode) {
    return ::fdopen(fd, mode);
}

std::FILE* freopen_stream(const char* name, const char* mode, std::FILE* stream) {
    return std::freopen(name, mode, stream);
}

} // namespace zarn
