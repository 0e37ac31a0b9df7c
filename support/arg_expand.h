// Expansion of @file arguments on a command line, and the small utilities for
// null-terminated argument vectors.
#pragma once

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
// whose file cannot be found or read is kept as it is. The caller's vector is
// never changed: the first time a file is read, *argv is replaced by a copy the
// caller then owns, so a changed pointer tells that something was read. Ends
// the process with status 1 on the 2000th @ argument of one call and on an @
// argument that names a directory.
void expand_arg_files(int* argc, char*** argv);

// A deep copy of args (strings duplicated), exactly one slot per string plus
// the terminator; null for null.
char** dup_arg_vector(char* const* args);

// Frees every string up to the terminator, then the array; null is ignored.
void free_arg_vector(char** args);

// The number of strings before the terminator; 0 for null.
int count_arg_vector(char* const* args);

} // namespace zarn
