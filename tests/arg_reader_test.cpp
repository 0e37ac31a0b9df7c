#include "support/arg_reader.h"

#include "support/arg_expand.h"
#include "tests/reader_model.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zarn {
namespace {

using strings = std::vector<std::string>;
using testing::parse;

struct reader_case {
    std::string input;
    strings expected;
};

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
    for (const reader_case& c : cases)
        EXPECT_EQ(parse(c.input), c.expected) << "input: \"" << c.input << "\"";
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
        EXPECT_EQ(read.count, parse(c.text).size()) << c.text;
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
        ASSERT_EQ(parse(text), testing::model_parse(text.c_str())) << "input: \"" << text << "\"";
    }
}

} // namespace
} // namespace zarn
