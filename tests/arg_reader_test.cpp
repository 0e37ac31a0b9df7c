// SPDX-License-Identifier: BSD-2-Clause
#include "support/arg_reader.h"

#include "support/arg_expand.h"
#include "support/owned.h"
#include "tests/reader_model.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace zarn {
namespace {

using strings = std::vector<std::string>;
using test::parse;

struct reader_case {
    std::string input;
    strings expected;
};

// The arguments split_args finds in text, taken room at a time, with what a
// caller may rely on checked on the way: each call stores at least one while
// arguments are left, stops early only after one that begins with '@', and
// leaves every argument within the text (an exact-size copy, for the
// sanitizer build to see any read or write past it).
strings split(const std::string& text, std::size_t room = 1000) {
    const std::size_t length = std::strlen(text.c_str()); // the text ends at a NUL
    const owned<char> copy(static_cast<char*>(std::malloc(length + 1)));
    std::memcpy(copy.get(), text.c_str(), length + 1);
    char* cursor = copy.get();
    std::vector<char*> out(room + 1, nullptr);
    strings args;
    for (;;) {
        const std::size_t n = split_args(cursor, copy.get() + length, out.data(), room);
        EXPECT_LE(n, room);
        EXPECT_TRUE(cursor >= copy.get() && cursor <= copy.get() + length);
        if (n == 0)
            break;
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_TRUE(out[i] >= copy.get() && out[i] + std::strlen(out[i]) <= copy.get() + length)
                << "argument " << i << " of \"" << text << "\" lies outside the text";
            args.emplace_back(out[i]);
        }
        EXPECT_TRUE(n == room || out[n - 1][0] == '@' ||
                    split_args(cursor, copy.get() + length, out.data(), room) == 0)
            << "stopped early in \"" << text << "\"";
        for (std::size_t i = 0; i + 1 < n; ++i)
            EXPECT_NE(out[i][0], '@') << "went on after an '@' argument in \"" << text << "\"";
    }
    return args;
}

TEST(ParseArgStringTest, Cases) {
    const reader_case cases[] = {
        {"", {}},
        {"   \t\n", {}},
        {"  lead and trail  ", {"lead", "and", "trail"}},
        {"a\tb\vc\fd\re\nf", {"a", "b", "c", "d", "e", "f"}},
        {R"(a\ b "c d")", {"a b", "c d"}},
        {R"(x "" y)", {"x", "", "y"}},
        {"''", {""}},
        {R"(x""y)", {"xy"}},
        {"ab'c d'e", {"abc de"}},
        {R"(a"b c"'d e'f)", {"ab cd ef"}},
        {R"("it's")", {"it's"}},
        {R"('say "hi"')", {R"(say "hi")"}},
        // Single quotes keep everything, backslashes and line feeds included.
        {R"('a\b')", {R"(a\b)"}},
        {R"('abc\)", {R"(abc\)"}},
        {"'\\\n'", {"\\\n"}},
        {"'a\nb'", {"a\nb"}},
        // Double quotes escape only $ ` " \ and line feed.
        {R"("a\"b")", {R"(a"b)"}},
        {R"("a\x")", {R"(a\x)"}},
        {R"("$\$ \\ \q")", {R"($$ \ \q)"}},
        {R"("\`")", {"`"}},
        {"\"a\nb\"", {"a\nb"}},
        // Outside quotes a backslash escapes any byte.
        {R"(\\ \' \" \a\ \$)", {R"(\)", "'", "\"", "a $"}},
        {"a\\\tb", {"a\tb"}},
        // Backslash-line-feed disappears, but still starts an argument.
        {"a\\\nb", {"ab"}},
        {"\"a\\\nb\"", {"ab"}},
        {"a \\\n b", {"a", "", "b"}},
        {"\\\n", {""}},
        {"a\\\r\nb", {"a\r", "b"}},
        // Nothing is reported at the end of the input.
        {R"(abc\)", {"abc"}},
        {R"("abc\)", {"abc"}},
        {R"("\)", {""}},
        {R"(x "\)", {"x", ""}},
        {"'one  two", {"one  two"}},
        {"\"one  two", {"one  two"}},
        {"$HOME `cmd`", {"$HOME", "`cmd`"}},
        // 0x85 and 0xa0 are white space in some locales, never here.
        {"\x80\xa0\xff x\x85y", {"\x80\xa0\xff", "x\x85y"}},
    };
    for (const reader_case& c : cases) {
        EXPECT_EQ(parse(c.input), c.expected) << "input: \"" << c.input << "\"";
        EXPECT_EQ(split(c.input), c.expected) << "split, input: \"" << c.input << "\"";
        // Past sixteen bytes the walk goes a block at a time. (White space
        // behind would change an input that ends inside a quote.)
        const std::string padded = std::string(20, ' ') + c.input;
        EXPECT_EQ(split(padded), c.expected) << "split, input: \"" << padded << "\"";
    }
}

// The count and the '@' flag that the expansion relies on, for arguments
// that begin with '@' however they were written.
TEST(ReadArgStringTest, CountAndWhetherAnArgumentBeginsWithAt) {
    const struct {
        const char* text;
        std::size_t count;
        bool any_at_argument;
    } cases[] = {
        {"", 0, false},      {"a b@ c@d", 3, false}, {"x @y", 2, true},
        {"'@q' z", 2, true}, {"\\@e", 1, true},      {"\"\"@", 1, true},
        {"'' @", 2, true},   {"a\\ @b", 1, false},   {"\\\n@j", 1, true},
    };
    for (const auto& c : cases) {
        const read_args read = read_arg_string(c.text);
        EXPECT_EQ(test::strings_of(read.args), test::model_parse(c.text)) << c.text;
        EXPECT_EQ(read.count, c.count) << c.text;
        EXPECT_EQ(read.args[read.count], nullptr) << c.text;
        EXPECT_EQ(read.any_at_argument, c.any_at_argument) << c.text;
        free_arg_vector(read.args);
    }
}

TEST(ParseArgStringTest, NullInputGivesNull) {
    EXPECT_EQ(parse_arg_string(nullptr), nullptr);
}

TEST(ParseArgStringTest, EmptyInputGivesAnAllocatedEmptyVector) {
    char** args = parse_arg_string("");
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(args[0], nullptr);
    free_arg_vector(args);
}

TEST(ParseArgStringTest, ManyArgumentsGrowTheVector) {
    for (int words : {7, 8, 15, 40, 1000}) {
        std::string text;
        strings expected;
        for (int i = 0; i < words; ++i) {
            expected.push_back(std::string(1, static_cast<char>('a' + i % 26)));
            text += expected.back() + " ";
        }
        EXPECT_EQ(parse(text), expected) << words << " words";
    }
}

// Random text, heavy in quotes, backslashes, control bytes and long plain
// runs: every input is accepted and read as the rules say.
TEST(ParseArgStringTest, RandomTextFollowsTheRules) {
    const std::string alphabet = "abcdefgh \t\n\r'\"\\$`\x01\x1f\x80\xff";
    std::mt19937 random(20240611);
    for (int round = 0; round < 4000; ++round) {
        // Some texts are mostly plain, so that long runs occur.
        const unsigned plain_share = random() % 4 == 0 ? 15 : 2;
        std::string text(random() % 64, ' ');
        for (char& c : text)
            c = random() % 16 < plain_share ? static_cast<char>('i' + random() % 16)
                                            : alphabet[random() % alphabet.size()];
        const strings expected = test::model_parse(text.c_str());
        ASSERT_EQ(parse(text), expected) << "input: \"" << text << "\"";
        ASSERT_EQ(split(text, 1 + random() % 4), expected) << "split, input: \"" << text << "\"";
    }
}

// Where the text is split: a list of paths crossing every position of the
// sixteen-byte blocks, with '@' arguments, white space runs, escapes, control
// bytes and a NUL that ends the text early.
TEST(SplitArgsTest, BlocksOfPathsFollowTheRules) {
    const char* const pieces[] = {
        "a.o",   "dir/file.o", "@list", "x\\ y", "'q r'",
        "\x01c", "\"d\"",      "",      "@",     "long/path/to/some/object/file.o"};
    const char* const gaps[] = {"\n", " ", "\t\n ", "\n\n"};
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 20, ' ');
        for (int i = random() % 30; i > 0; --i) {
            text += pieces[random() % std::size(pieces)];
            text += gaps[random() % std::size(gaps)];
        }
        if (random() % 8 == 0)
            text.insert(random() % (text.size() + 1), 1, '\0');
        const strings expected = test::model_parse(text.c_str());
        for (std::size_t room : {1, 3, 1000})
            ASSERT_EQ(split(text, room), expected)
                << "room " << room << ", input: \"" << text << "\"";
    }
}

TEST(SplitArgsTest, NoRoomStoresNothing) {
    char text[] = "a b";
    char* cursor = text;
    char* out[1] = {nullptr};
    EXPECT_EQ(split_args(cursor, text + 3, out, 0), 0u);
    EXPECT_EQ(cursor, text);
}

} // namespace
} // namespace zarn
