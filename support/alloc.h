// SPDX-License-Identifier: BSD-2-Clause
// Allocation that cannot fail, the fatal-exit path and thin stream wrappers.
#pragma once

#include <cstdint>
#include <cstdio>

namespace zarn {

using exit_hook = void (*)(int status);

// Printed at the head of the out-of-memory report; borrowed, never freed.
extern const char* alloc_program_name;
// Called by fatal_exit before the process ends; null means none.
extern exit_hook exit_cleanup_hook;

// Each returns a block to be released with free(); none returns null. On
// exhaustion report_out_of_memory writes its report on standard error (a line
// feed, then "NAME: out of memory allocating N bytes", NAME and its colon left
// out while alloc_program_name is empty) and the process ends through
// fatal_exit(1).
void* alloc_or_die(std::uint64_t size);
void* calloc_or_die(std::uint64_t count, std::uint64_t size);
void* realloc_or_die(void* block, std::uint64_t size);
char* strdup_or_die(const char* text);

void set_alloc_program_name(const char* name);
[[noreturn]] void report_out_of_memory(std::uint64_t size);
[[noreturn]] void fatal_exit(int status);

// The libc calls, unchanged; the library opens its streams only through
// these.
std::FILE* fopen_stream(const char* name, const char* mode);
std::FILE* fdopen_stream(int fd, const char* mode);
std::FILE* freopen_stream(const char* name, const char* mode, std::FILE* stream);

} // namespace zarn
