// SPDX-License-Identifier: BSD-2-Clause
#include "support/char_class.h"

#include <gtest/gtest.h>

#include <bit>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zarn {
namespace {

struct byte_range {
    unsigned first;
    unsigned last;
};

struct class_rule {
    std::uint16_t bit;
    std::vector<byte_range> bytes;
};

// The documented rows of the table, written as byte ranges so that they are
// checked independently of how the table is built.
const std::vector<class_rule> rules = {
    {CHAR_BLANK, {{0x09, 0x09}, {0x20, 0x20}}},
    {CHAR_CONTROL, {{0x00, 0x1f}, {0x7f, 0x7f}}},
    {CHAR_DIGIT, {{'0', '9'}}},
    {CHAR_LOWER, {{'a', 'z'}}},
    {CHAR_PRINT, {{0x20, 0x7e}}},
    {CHAR_PUNCT, {{0x21, 0x2f}, {0x3a, 0x40}, {0x5b, 0x60}, {0x7b, 0x7e}}},
    {CHAR_SPACE, {{0x09, 0x0d}, {0x20, 0x20}}},
    {CHAR_UPPER, {{'A', 'Z'}}},
    {CHAR_XDIGIT, {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}},
    {CHAR_IDENT_START, {{'A', 'Z'}, {'a', 'z'}, {'_', '_'}}},
    {CHAR_LINE_BREAK, {{0x0a, 0x0a}, {0x0d, 0x0d}}},
    {CHAR_INLINE_SPACE, {{0x00, 0x00}, {0x09, 0x09}, {0x0b, 0x0c}, {0x20, 0x20}}},
};

std::uint16_t expected_class(unsigned c) {
    std::uint16_t mask = 0;
    for (const class_rule& rule : rules)
        for (const byte_range& range : rule.bytes)
            if (c >= range.first && c <= range.last)
                mask |= rule.bit;
    return mask;
}

TEST(CharClassTest, EveryEntryIsTheUnionOfItsRows) {
    for (unsigned c = 0; c < 256; ++c) {
        EXPECT_EQ(char_class_table[c], expected_class(c)) << "byte 0x" << std::hex << c;
        EXPECT_EQ(char_class_table[c] & 0xf000, 0) << "byte 0x" << std::hex << c;
    }
    for (unsigned c = 0x80; c < 256; ++c)
        EXPECT_EQ(char_class_table[c], 0) << "byte 0x" << std::hex << c;
}

TEST(CharClassTest, DocumentedSamples) {
    EXPECT_EQ(char_class_table['_'], 0x0230);
    EXPECT_EQ(char_class_table[' '], 0x0851);
    EXPECT_EQ(CHAR_LETTER, 0x0088);
    EXPECT_TRUE(char_has_class('q', CHAR_LETTER));
    EXPECT_TRUE(char_has_class('Q', CHAR_LETTER));
    EXPECT_FALSE(char_has_class('_', CHAR_LETTER));
}

TEST(CharClassTest, CaseMapsTouchOnlyAsciiLetters) {
    for (unsigned c = 0; c < 256; ++c) {
        const unsigned lower = c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
        const unsigned upper = c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
        EXPECT_EQ(char_lower_map[c], lower) << "byte 0x" << std::hex << c;
        EXPECT_EQ(char_upper_map[c], upper) << "byte 0x" << std::hex << c;
    }
}

TEST(CharClassTest, ArgByteKinds) {
    for (unsigned c = 0; c < 256; ++c) {
        const arg_byte_kind expected = c == 0                                 ? nul_byte
                                       : c == '\n'                            ? line_feed_byte
                                       : (c >= '\t' && c <= '\r') || c == ' ' ? space_byte
                                       : c == '\\' || c == '\'' || c == '"'   ? quote_byte
                                                                              : plain_byte;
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
