// SPDX-License-Identifier: BSD-2-Clause
// Expansion of @file arguments on a command line, and the small utilities for
// null-terminated argument vectors.
#pragma once

#include "support/owned.h"

#include <cstddef>
#include <vector>

namespace zarn {

// Each call may visit this many '@' arguments less one; it is what stops a
// response file that names itself, directly or through others. The fuzz build
// sets a smaller one, so that an input that uses it up stays quick.
#ifndef ZARN_AT_FILE_BUDGET
#define ZARN_AT_FILE_BUDGET 2000
#endif
inline constexpr int at_file_budget = ZARN_AT_FILE_BUDGET;

// Replaces, in place, every argument after element 0 that reads "@name" by the
// arguments the file name holds, expanding those in their turn. An argument
// whose file cannot be found or read is kept as it is. A FIFO or pipe is read
// until its writers have closed it; other files are measured and read whole.
// The caller's vector is never changed: the first time a file is read, *argv
// is replaced by a copy the caller then owns, so a changed pointer tells that
// something was read. Ends the process with status 1 on the 2000th @ argument
// of one call and on an @ argument that names a directory.
void expand_arg_files(int* argc, char*** argv);

// The command line that expand_arg_files makes, for a caller that keeps it to
// the end of the process and never frees its strings one by one (the
// wrappers). Each response file's text is kept and split where it lies, so
// that a million arguments are not a million blocks: the strings are the
// caller's own or lie in those texts, and all of it goes with the record.
struct kept_arg_line {
    int count = 0;
    bool file_read = false;           // a response file was read, an empty one too
    std::size_t front = 0;            // free slots before args()[0], the caller's to fill
    std::size_t capacity = 0;         // the slots there are: at least front + 2
    owned<char*[]> slots;             // the front slots, the strings, a null
    std::vector<owned<char[]>> texts; // what the strings from files lie in

    char** args() const { return slots.get() + front; }
};

// Expands argc and argv as expand_arg_files does, into line: the same files
// read the same way, the same arguments kept, in the same order, with the same
// messages and ends. The caller's vector and strings are never changed. front
// slots are left free before element 0.
void expand_arg_files_kept(int argc, char** argv, std::size_t front, kept_arg_line& line);

// A deep copy of args (strings duplicated), exactly one slot per string plus
// the terminator; null for null.
char** dup_arg_vector(char* const* args);

// Frees every string up to the terminator, then the array; null is ignored.
void free_arg_vector(char** args);

// The number of strings before the terminator; 0 for null.
int count_arg_vector(char* const* args);

} // namespace zarn
