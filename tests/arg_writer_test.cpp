// SPDX-License-Identifier: BSD-2-Clause
#include "support/arg_writer.h"

#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zarn {
namespace {

using strings = std::vector<std::string>;
using test::as_vector;
using test::parse;

// What write_arg_file puts into a stream, or nullopt when it reports failure.
std::optional<std::string> write_text(strings values) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    if (stream == nullptr) {
        ADD_FAILURE() << "open_memstream failed";
        return std::nullopt;
    }
    std::vector<char*> args = as_vector(values);
    const int result = write_arg_file(args.data(), stream);
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    if (result != 0)
        return std::nullopt;
    return text;
}

std::string quoted_line_feeds(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i)
        text += "'\n'";
    return text;
}

struct writer_case {
    strings args;
    std::string expected;
};

TEST(WriteArgFileTest, Cases) {
    const writer_case cases[] = {
        {{}, ""},
        {{"a b", "", "it's\\"}, "a\\ b\n\"\"\nit\\'s\\\\\n"},
        {{"", ""}, "\"\"\n\"\"\n"},
        // A line feed is quoted: a backslash before it would be dropped.
        {{"a\nb"}, "a'\n'b\n"},
        {{"\n\n"}, "'\n''\n'\n"},
        {{"\t\v\f\r "}, "\\\t\\\v\\\f\\\r\\ \n"},
        {{"\"q\""}, "\\\"q\\\"\n"},
        {{"$`~\x01\x7f\x80\xff"}, "$`~\x01\x7f\x80\xff\n"},
        // Line feeds take three bytes each: these fill the first block of
        // 4096 exactly, the last line feed included; what follows must go to
        // the next block.
        {{"xx", std::string(1364, '\n')}, "xx\n" + quoted_line_feeds(1364) + "\n"},
        {{"xx", std::string(1364, '\n'), std::string(1 << 20, 'y')},
         "xx\n" + quoted_line_feeds(1364) + "\n" + std::string(1 << 20, 'y') + "\n"},
        // One byte more than the first block holds: the line feeds go to the
        // next block whole.
        {{"xxx", std::string(1364, '\n')}, "xxx\n" + quoted_line_feeds(1364) + "\n"},
        {{"xxx", std::string(1364, '\n'), std::string(1 << 20, 'y')},
         "xxx\n" + quoted_line_feeds(1364) + "\n" + std::string(1 << 20, 'y') + "\n"},
    };
    for (const writer_case& c : cases) {
        EXPECT_EQ(write_text(c.args), c.expected);
        EXPECT_EQ(parse(c.expected), c.args) << "text: \"" << c.expected << "\"";
    }
}

// Each kind of byte the writer must quote, and its quoted form.
struct quoted_byte {
    const char* what;
    std::string byte;
    std::string quoted;
};

const quoted_byte quoted_bytes[] = {
    {"space", " ", "\\ "},
    {"tab", "\t", "\\\t"},
    {"vertical tab", "\v", "\\\v"},
    {"form feed", "\f", "\\\f"},
    {"carriage return", "\r", "\\\r"},
    {"line feed", "\n", "'\n'"},
    {"single quote", "'", "\\'"},
    {"double quote", "\"", "\\\""},
    {"backslash", "\\", "\\\\"},
};

// The writer gathers its text in a first block of 4 KiB, then in blocks of
// 1 MiB, a string in slices of a third of the first block. Every kind of
// quoted byte is placed at each offset around those edges, inside a long
// string and as a string of its own after a long one, with a long plain
// tail after it: the text must be exactly the quoted strings.
TEST(WriteArgFileTest, QuotedBytesAroundTheBlockEdges) {
    const std::string tail(5000, 't');
    for (const std::size_t edge : {std::size_t{1365}, std::size_t{4096}, std::size_t{1} << 20}) {
        for (std::size_t at = edge - 4; at <= edge + 4; ++at) {
            const std::string plain(at, 'p');
            for (const quoted_byte& q : quoted_bytes) {
                SCOPED_TRACE(std::string(q.what) + " at " + std::to_string(at));
                EXPECT_EQ(write_text({plain + q.byte + tail}), plain + q.quoted + tail + "\n");
                EXPECT_EQ(write_text({plain.substr(1), q.byte, tail}),
                          plain.substr(1) + "\n" + q.quoted + "\n" + tail + "\n");
            }
            EXPECT_EQ(write_text({plain.substr(1), "", tail}),
                      plain.substr(1) + "\n\"\"\n" + tail + "\n");
        }
    }
}

// Strings that take exactly used bytes of an empty block of the writer, and
// their text: every reservation they make fits, so no block is handed on
// before the next string. Whole slices of 1365 line feeds take 4096 bytes
// each; one string of line feeds, written last, takes three bytes for each
// and one for its own line feed, exactly what it reserves; short plain
// strings in front of it take two bytes each (used is at least 2).
struct block_fill {
    strings args;
    std::string text;
};

block_fill fill_block(std::size_t used) {
    constexpr std::size_t slice = 1365;
    block_fill fill;
    const auto add = [&fill](const std::string& arg, const std::string& text) {
        fill.args.push_back(arg);
        fill.text += text;
    };
    for (; used > 3 * slice + 1; used -= 3 * slice + 1)
        add(std::string(slice, '\n'), quoted_line_feeds(slice) + "\n");
    std::size_t plain = 0;
    while ((used - 2 * plain) % 3 != 1 && 2 * plain < used)
        ++plain;
    for (std::size_t i = 0; i < plain; ++i)
        add("a", "a\n");
    if (used > 2 * plain)
        add(std::string((used - 2 * plain - 1) / 3, '\n'),
            quoted_line_feeds((used - 2 * plain - 1) / 3) + "\n");
    return fill;
}

// written against expected, without megabytes of text in a failure message.
void expect_text(const std::optional<std::string>& written, const std::string& expected) {
    ASSERT_TRUE(written.has_value()) << "write_arg_file failed";
    ASSERT_EQ(written->size(), expected.size());
    const auto [at, _] = std::mismatch(written->begin(), written->end(), expected.begin());
    EXPECT_EQ(at, written->end()) << "first difference at byte " << (at - written->begin());
}

// The strings before each line end the first block, or the first large one,
// with 0 to 4 bytes left: the line after them must go to the next block
// whole, be it an empty string (three bytes), a quoted byte, or a string
// whose own line feed would be the first byte past the block. A plain tail
// follows, and the reader must give every string back.
TEST(WriteArgFileTest, LinesAtTheExactEndOfABlock) {
    struct edge_line {
        const char* what;
        std::string arg;
        std::string quoted; // with its line feed
    };
    const edge_line lines[] = {
        {"empty string", "", "\"\"\n"}, {"space", " ", "\\ \n"},
        {"single quote", "'", "\\'\n"}, {"backslash", "\\", "\\\\\n"},
        {"line feed", "\n", "'\n'\n"},  {"two line feeds", "\n\n", "'\n''\n'\n"},
    };
    // The first block, then the first block filled exactly and a large one.
    const std::size_t first_block = 4096;
    const std::size_t large_block = std::size_t{1} << 20;
    const block_fill before_large = fill_block(first_block);
    const std::string tail(5000, 't');
    for (const bool large : {false, true}) {
        for (std::size_t left = 0; left <= 4; ++left) {
            const std::size_t used = (large ? large_block : first_block) - left;
            block_fill fill = fill_block(used);
            ASSERT_EQ(fill.text.size(), used);
            if (large) {
                fill.args.insert(fill.args.begin(), before_large.args.begin(),
                                 before_large.args.end());
                fill.text = before_large.text + fill.text;
            }
            for (const edge_line& line : lines) {
                SCOPED_TRACE(std::string(line.what) + (large ? " in the large block" : "") +
                             " with " + std::to_string(left) + " bytes left");
                strings args = fill.args;
                args.push_back(line.arg);
                args.push_back(tail);
                const std::string expected = fill.text + line.quoted + tail + "\n";
                expect_text(write_text(args), expected);
                EXPECT_TRUE(parse(expected) == args);
            }
        }
    }
}

std::string random_string(std::mt19937& random, std::size_t length) {
    static const std::string tricky = " \t\n\v\f\r'\"\\$`";
    // Plain strings take the writer's fast path; the others mix in bytes it
    // must quote, anywhere in the string.
    const unsigned tricky_share = random() % 3 == 0 ? 0 : 1 + random() % 8;
    std::string text(length, ' ');
    for (char& c : text) {
        if (random() % 16 < tricky_share)
            c = tricky[random() % tricky.size()];
        else
            do
                c = static_cast<char>(1 + random() % 255);
            while (tricky.find(c) != std::string::npos);
    }
    return text;
}

// The reader gives back exactly what the writer was given, for any strings
// without NUL: every byte value, empty strings, line feeds.
TEST(WriteArgFileTest, ReaderGivesBackWhatWasWritten) {
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        strings args(random() % 20);
        for (std::string& arg : args)
            arg = random_string(random, random() % 24);
        const std::optional<std::string> text = write_text(args);
        ASSERT_TRUE(text.has_value());
        ASSERT_EQ(parse(*text), args) << "text: \"" << *text << "\"";
    }
}

// Long strings and long vectors: the writer's output goes out in pieces.
TEST(WriteArgFileTest, LongStringsAndVectorsComeBack) {
    std::mt19937 random(11);
    for (int round = 0; round < 20; ++round) {
        strings args(1 + random() % 300);
        for (std::string& arg : args)
            arg = random_string(random, random() % 4 == 0 ? random() % 6000 : random() % 40);
        const std::optional<std::string> text = write_text(args);
        ASSERT_TRUE(text.has_value());
        ASSERT_EQ(parse(*text), args);
    }
    const strings line_feeds = {std::string(5000, '\n'), std::string(5000, 'x')};
    EXPECT_EQ(parse(write_text(line_feeds).value_or("")), line_feeds);
}

// Strings whose NUL is the last byte before a page that cannot be read: the
// writer reads no byte past a string's end. Each is written as the same
// string elsewhere would be.
TEST(WriteArgFileTest, StringsEndingAtAPageEnd) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* pages =
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(pages) + page, page, PROT_NONE), 0);
    char* const page_end = static_cast<char*>(pages) + page;
    std::mt19937 random(3);
    for (std::size_t length = 0; length < 70; ++length) {
        for (int round = 0; round < 8; ++round) {
            std::string value =
                round == 0 ? std::string(length, 'p') : random_string(random, length);
            value = value.substr(0, value.find('\0'));
            char* const at_end = page_end - value.size() - 1;
            std::memcpy(at_end, value.c_str(), value.size() + 1);
            char* args[] = {at_end, nullptr};
            char* buffer = nullptr;
            std::size_t size = 0;
            std::FILE* stream = open_memstream(&buffer, &size);
            ASSERT_NE(stream, nullptr);
            ASSERT_EQ(write_arg_file(args, stream), 0);
            std::fclose(stream);
            const std::string text(buffer, size);
            std::free(buffer);
            EXPECT_EQ(text, write_text({value}).value_or("")) << "length " << value.size();
            EXPECT_EQ(parse(text), strings{value});
        }
    }
    munmap(pages, 2 * page);
}

TEST(WriteArgFileTest, NullStreamGivesOne) {
    strings values = {"a"};
    std::vector<char*> args = as_vector(values);
    EXPECT_EQ(write_arg_file(args.data(), nullptr), 1);
}

bool unlocked_for_others(std::FILE* stream) {
    bool unlocked = false;
    std::thread other([&] {
        unlocked = ftrylockfile(stream) == 0;
        if (unlocked)
            funlockfile(stream);
    });
    other.join();
    return unlocked;
}

TEST(WriteArgFileTest, FailedWriteGivesOneAndReleasesTheStream) {
    strings values = {"first", "second"};
    std::vector<char*> args = as_vector(values);

    std::FILE* read_only = std::fopen("/dev/null", "r");
    ASSERT_NE(read_only, nullptr);
    EXPECT_EQ(write_arg_file(args.data(), read_only), 1);
    EXPECT_TRUE(unlocked_for_others(read_only));
    std::fclose(read_only);

    if (!test::file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // Unbuffered, the very first byte fails.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(write_arg_file(args.data(), full), 1);
    std::fclose(full);

    // With a small buffer the failure comes only when it is flushed, in the
    // middle of the vector.
    strings many(100, "some-object.o");
    std::vector<char*> long_args = as_vector(many);
    char buffer[64];
    full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, buffer, _IOFBF, sizeof buffer);
    EXPECT_EQ(write_arg_file(long_args.data(), full), 1);
    EXPECT_TRUE(unlocked_for_others(full));
    std::fclose(full);
}

// GNU ar reads @file arguments itself; it must take our quoting, the quoted
// line feed included, the way our own reader does.
TEST(WriteArgFileTest, GnuArReadsWhatWasWritten) {
    const std::string ar = "/usr/bin/ar";
    if (!test::file_exists(ar))
        GTEST_SKIP() << "no " << ar;
    test::scoped_temp_dir dir;
    const strings names = {"a\nb", "it's", "a b", "q\"x", "t\tab", "back\\sl", "$x`y`", "\x80\xff"};
    for (const std::string& name : names)
        test::write_file(dir.file(name), "x");
    strings command = {"rc", "lib.a"};
    command.insert(command.end(), names.begin(), names.end());
    std::vector<char*> args = as_vector(command);
    std::FILE* stream = std::fopen(dir.file("rsp").c_str(), "w");
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(write_arg_file(args.data(), stream), 0);
    ASSERT_EQ(std::fclose(stream), 0);

    test::run_options options;
    options.cwd = dir.path();
    const test::run_result archived = test::run_program(ar, {"@rsp"}, options);
    ASSERT_EQ(archived.exit_code, 0) << archived.err;
    const test::run_result listed = test::run_program(ar, {"t", "lib.a"}, options);
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    std::string expected;
    for (const std::string& name : names)
        expected += name + "\n";
    EXPECT_EQ(listed.out, expected);
}

} // namespace
} // namespace zarn
