// The response-file syntax: splitting a text into arguments and writing
// arguments so that the reader gives them back unchanged.
#pragma once

#include <cstdio>

namespace zarn {

// Splits input at unquoted, unescaped white space, honouring single quotes,
// double quotes and backslash escapes. Returns null for null input, else a new
// null-terminated vector (possibly with no strings) that the caller releases
// with free_arg_vector. Every input is accepted: an unclosed quote runs to the
// end and a trailing backslash is dropped.
char** parse_arg_string(const char* input);

// Writes each string of the null-terminated vector args, followed by a line
// feed, quoted so that parse_arg_string reads back exactly the same strings.
// Returns 0 on success, 1 when stream is null or a byte cannot be written.
// The stream is neither flushed nor closed.
int write_arg_file(char* const* args, std::FILE* stream);

} // namespace zarn
