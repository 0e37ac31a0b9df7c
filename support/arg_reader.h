// SPDX-License-Identifier: BSD-2-Clause
// The response-file reader: splits a text into arguments at unquoted,
// unescaped white space, honouring single quotes, double quotes and backslash
// escapes. tests/reader_model.h states the same rules byte by byte.
#pragma once

#include <cstddef>

namespace zarn {

// Returns null for null input, else a new null-terminated vector (possibly
// with no strings, possibly with spare slots behind the terminator) that the
// caller releases with free_arg_vector. Every input is accepted: an unclosed
// quote runs to the end and a trailing backslash is dropped.
char** parse_arg_string(const char* input);

// What parse_arg_string gives, with what the reader learnt on the way: how
// many strings the vector holds and whether any of them begins with '@'.
struct read_args {
    char** args;
    std::size_t count;
    bool any_at_argument;
};

// As parse_arg_string, for non-null input.
read_args read_arg_string(const char* input);

// The reader working where the text lies, for a caller that keeps the text:
// stores into out, up to room of them, the next arguments of the text whose
// terminating NUL is at end, and moves cursor past them. Stops early after an
// argument that begins with '@', so that the caller can look at it before the
// rest. Returns how many were stored, 0 only when room is 0 or the text holds
// nothing more. Quotes and escapes only ever take bytes away, so each argument
// is written, with its NUL, over the bytes it was read from. Start with cursor
// at the text's first byte.
std::size_t split_args(char*& cursor, const char* end, char** out, std::size_t room);

} // namespace zarn
