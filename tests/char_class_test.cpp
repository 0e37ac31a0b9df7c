// SPDX-License-Identifier: BSD-2-Clause
#include "support/char_class.h"

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zarn {
namespace {

// The classes of the C library's "C" locale, which this process never leaves:
// every class the table shares with <cctype> must agree with it on every byte,
// the bytes from 0x80 on (no class there) included.
struct ctype_class {
    const char* name;
    std::uint16_t mask;
    int (*in_class)(int);
};

const ctype_class ctype_classes[] = {
    {"blank", CHAR_BLANK, std::isblank},    {"control", CHAR_CONTROL, std::iscntrl},
    {"digit", CHAR_DIGIT, std::isdigit},    {"lower", CHAR_LOWER, std::islower},
    {"print", CHAR_PRINT, std::isprint},    {"punct", CHAR_PUNCT, std::ispunct},
    {"space", CHAR_SPACE, std::isspace},    {"upper", CHAR_UPPER, std::isupper},
    {"xdigit", CHAR_XDIGIT, std::isxdigit}, {"letter", CHAR_LETTER, std::isalpha},
};

TEST(CharClassTest, ClassesAgreeWithTheCLocale) {
    for (const ctype_class& k : ctype_classes)
        for (unsigned c = 0; c < 256; ++c)
            EXPECT_EQ(char_has_class(static_cast<unsigned char>(c), k.mask),
                      k.in_class(static_cast<int>(c)) != 0)
                << k.name << ", byte 0x" << std::hex << c;
}

// The classes of our own, by the bytes they are for.
struct listed_class {
    const char* name;
    std::uint16_t mask;
    std::string bytes;
};

TEST(CharClassTest, OwnClassesHoldTheirBytesAlone) {
    const listed_class classes[] = {
        {"identifier start", CHAR_IDENT_START,
         "_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {"line break", CHAR_LINE_BREAK, "\n\r"},
        {"inline space", CHAR_INLINE_SPACE, std::string("\0 \t\v\f", 5)},
    };
    for (const listed_class& k : classes)
        for (unsigned c = 0; c < 256; ++c)
            EXPECT_EQ(char_has_class(static_cast<unsigned char>(c), k.mask),
                      k.bytes.find(static_cast<char>(c)) != std::string::npos)
                << k.name << ", byte 0x" << std::hex << c;
    for (unsigned c = 0; c < 256; ++c)
        EXPECT_EQ(char_class_table[c] & 0xf000, 0) << "byte 0x" << std::hex << c;
}

TEST(CharClassTest, CaseMapsAgreeWithTheCLocale) {
    for (unsigned c = 0; c < 256; ++c) {
        EXPECT_EQ(char_lower_map[c], std::tolower(static_cast<int>(c)))
            << "byte 0x" << std::hex << c;
        EXPECT_EQ(char_upper_map[c], std::toupper(static_cast<int>(c)))
            << "byte 0x" << std::hex << c;
    }
}

// The bytes a response file's syntax names: white space separates (a line
// feed apart, which the writer quotes), quotes and the backslash quote, NUL
// ends the text; every other byte is taken as it is.
TEST(CharClassTest, ArgByteKindsAreTheBytesTheSyntaxNames) {
    const struct {
        arg_byte_kind kind;
        std::string bytes;
    } kinds[] = {
        {nul_byte, std::string(1, '\0')},
        {line_feed_byte, "\n"},
        {space_byte, " \t\v\f\r"},
        {quote_byte, "'\"\\"},
    };
    for (unsigned c = 0; c < 256; ++c) {
        arg_byte_kind expected = plain_byte;
        for (const auto& k : kinds)
            if (k.bytes.find(static_cast<char>(c)) != std::string::npos)
                expected = k.kind;
        EXPECT_EQ(arg_byte_kinds[c], expected) << "byte 0x" << std::hex << c;
    }
}

// The run ends at the first byte that is not plain, or before it at a control
// byte (which the callers then pass over), never at another plain byte; and
// it reads none of the bytes beyond the n it is given (exact-size blocks, for
// the sanitizer build to see).
TEST(CharClassTest, PlainRunLengthStopsAtTheFirstByteThatMayNotBePlain) {
    const std::string alphabet = std::string("abc/.-_09\x80\xff") + " \t\n\r\x01\x1f\\'\"";
    std::mt19937 random(5);
    for (int round = 0; round < 20000; ++round) {
        const std::size_t n = random() % 70;
        const unsigned plain_share = random() % 8; // of 8: long runs, short ones
        auto block = std::make_unique<unsigned char[]>(n);
        for (std::size_t i = 0; i < n; ++i)
            block[i] = random() % 8 < plain_share ? 'a' + random() % 26
                                                  : alphabet[random() % alphabet.size()];
        const std::size_t run = plain_run_length(block.get(), n);
        ASSERT_LE(run, n);
        for (std::size_t i = 0; i < run; ++i)
            ASSERT_EQ(arg_byte_kinds[block[i]], plain_byte) << "n " << n << " at " << i;
        if (run < n) {
            const unsigned char c = block[run];
            ASSERT_TRUE(c <= ' ' || c == '"' || c == '\'' || c == '\\')
                << "n " << n << " at " << run;
        }
    }
}

// The bits of sixteen bytes, in the machine's instructions and in the portable
// form (which the machines without the former use), against the byte rule.
TEST(CharClassTest, MarkBitsOfSixteenBytes) {
    const std::string alphabet = std::string("abc/.-_09\x80\xff~") + " \t\n\r\x01\x1f\\'\"" + '\0';
    std::mt19937 random(9);
    for (int round = 0; round < 20000; ++round) {
        unsigned char block[16];
        unsigned expected = 0;
        for (unsigned i = 0; i < 16; ++i) {
            block[i] = static_cast<unsigned char>(
                round < 256 ? (round + i * 17) % 256 : alphabet[random() % alphabet.size()]);
            const unsigned char c = block[i];
            if (c <= ' ' || c == '"' || c == '\'' || c == '\\')
                expected |= 1u << i;
        }
        ASSERT_EQ(mark_bits_of_16(block), expected) << "round " << round;
        ASSERT_EQ(mark_bits_of_16_portable(block), expected) << "round " << round;
        ASSERT_EQ(first_mark_of_16(block),
                  expected == 0 ? 16u : static_cast<std::size_t>(std::countr_zero(expected)));
    }
}

} // namespace
} // namespace zarn
