// SPDX-License-Identifier: BSD-2-Clause
#include "support/shell_word.h"

#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn {
namespace {

using strings = std::vector<std::string>;
using test::run_program;

std::string shown(const strings& words) {
    test::arg_list list(words);
    std::string line;
    append_shell_words(line, list.get());
    return line;
}

TEST(ShellWordTest, PlainWordsStandAsTheyAreAndOthersAreQuoted) {
    const struct {
        const char* word;
        const char* line;
    } cases[] = {
        {"/usr/bin/ar", "/usr/bin/ar"},
        {"--plugin", "--plugin"},
        {"@file", "@file"},
        {"a,b:c%d+e_f", "a,b:c%d+e_f"},
        {"", "''"},
        {"a b", "'a b'"},
        {"it's", "'it'\\''s'"},
        {"'", "''\\'''"},
        {"x=y", "'x=y'"},
        {"~", "'~'"},
        {"$HOME", "'$HOME'"},
        {"a\nb", "'a\nb'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(shown({c.word}), c.line);
    }
    EXPECT_EQ(shown({"ar", "", "a b"}), "ar '' 'a b'");
    EXPECT_EQ(shown({}), "");
}

// What a shell makes of the line is the words again: every byte but NUL,
// alone and between others, and the words that look like the shell's own
// syntax.
TEST(ShellWordTest, AShellReadsTheWordsBack) {
    strings words = {"",      "''", "'",  "\"",  "\\",    "$(echo x)", "`echo x`", "${HOME}", "a=b",
                     "~root", "*",  "?",  "[a]", "{a,b}", "#c",        "!x",       "a;b",     "a|b",
                     "a&b",   "<a", ">a", "(a)", "--",    "-n",        "-e"};
    for (int byte = 1; byte < 256; ++byte) {
        words.push_back(std::string(1, static_cast<char>(byte)));
        words.push_back("a" + std::string(1, static_cast<char>(byte)) + "b");
    }
    // Under the C locale, so that every byte from 0x80 up is one character.
    const test::run_result result = run_program("/bin/sh", {"-c", "printf '%s\\0' " + shown(words)},
                                                {.env = {{"LC_ALL", "C"}}});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(test::split_nul(result.out), words);
}

} // namespace
} // namespace zarn
