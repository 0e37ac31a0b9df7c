// SPDX-License-Identifier: BSD-2-Clause
#include "support/shell_word.h"

#include <cstring>

namespace zarn {

namespace {

// Bytes that no POSIX shell gives a meaning to anywhere in a word. '=' is not
// one: a first word that holds it would be read as an assignment; '~' expands
// at the start of a word, and bytes from 0x80 up may not be characters in the
// shell's locale.
bool is_literal(char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || std::strchr("_@%+:,./-", byte) != nullptr;
}

bool needs_quotes(const char* word) {
    if (*word == '\0')
        return true;
    for (const char* at = word; *at != '\0'; ++at)
        if (!is_literal(*at))
            return true;
    return false;
}

} // namespace

void append_shell_word(std::string& line, const char* word) {
    if (!needs_quotes(word)) {
        line += word;
        return;
    }
    line += '\'';
    for (const char* at = word; *at != '\0'; ++at) {
        if (*at == '\'')
            line += "'\\''";
        else
            line += *at;
    }
    line += '\'';
}

void append_shell_words(std::string& line, char* const* words) {
    for (char* const* word = words; *word != nullptr; ++word) {
        if (word != words)
            line += ' ';
        append_shell_word(line, *word);
    }
}

} // namespace zarn
