// SPDX-License-Identifier: BSD-2-Clause
// Arguments written as a POSIX shell reads them back, so that a line shown to
// a user can be pasted into a shell and gives the same arguments.
#pragma once

#include <string>

namespace zarn {

// Appends the word as it stands when every byte is one a shell takes
// literally, else in single quotes, each ' in it written as '\''; an empty
// word is ''.
void append_shell_word(std::string& line, const char* word);

// Appends the words of a null-terminated vector, each as above, separated by
// single spaces.
void append_shell_words(std::string& line, char* const* words);

} // namespace zarn
