#include "support/char_class.h"

#include <gtest/gtest.h>

#include <cstdint>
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

} // namespace
} // namespace zarn
