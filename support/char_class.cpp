// SPDX-License-Identifier: BSD-2-Clause
#include "support/char_class.h"

#include <array>

namespace zarn {

namespace {

// Gathers the classes of one byte value through independent range tests, so that a byte can have
// several; the ranges are ASCII, and a value that matches none, such as 0x80, keeps mask 0.
constexpr std::uint16_t class_of(unsigned c) {
    std::uint16_t mask = 0;
    if (c == 0x09 || c == 0x20)
        mask |= CHAR_BLANK;
    if (c <= 0x1f || c == 0x7f)
        mask |= CHAR_CONTROL;
    if (c >= '0' && c <= '9')
        mask |= CHAR_DIGIT | CHAR_XDIGIT;
    if (c >= 'a' && c <= 'z')
        mask |= CHAR_LOWER | CHAR_IDENT_START;
    if (c >= 'A' && c <= 'Z')
        mask |= CHAR_UPPER | CHAR_IDENT_START;
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
        mask |= CHAR_XDIGIT;
    if (c >= 0x20 && c <= 0x7e)
        mask |= CHAR_PRINT;
    // The printable ranges around the digits and letters; '_' (0x5f) lies in the third, so it is
    // punctuation as well as an identifier start.
    if ((c >= 0x21 && c <= 0x2f) || (c >= 0x3a && c <= 0x40) || (c >= 0x5b && c <= 0x60) ||
        (c >= 0x7b && c <= 0x7e))
        mask |= CHAR_PUNCT;
    if ((c >= 0x09 && c <= 0x0d) || c == 0x20)
        mask |= CHAR_SPACE;
    if (c == '_')
        mask |= CHAR_IDENT_START;
    if (c == 0x0a || c == 0x0d)
        mask |= CHAR_LINE_BREAK;
    if (c == 0x00 || c == 0x09 || c == 0x0b || c == 0x0c || c == 0x20)
        mask |= CHAR_INLINE_SPACE;
    return mask;
}

template <typename T, typename F> constexpr std::array<T, 256> make_table(F f) {
    std::array<T, 256> table{};
    for (unsigned c = 0; c < 256; ++c)
        table[c] = f(c);
    return table;
}

} // namespace

// Filled at compile time, so usable from any static initialiser. The header's extern declaration
// gives the constexpr table external linkage.
constexpr std::array<std::uint16_t, 256> char_class_table = make_table<std::uint16_t>(class_of);
constexpr std::array<unsigned char, 256> char_lower_map = make_table<unsigned char>([](unsigned c) {
    return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
});
constexpr std::array<unsigned char, 256> char_upper_map = make_table<unsigned char>([](unsigned c) {
    return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
});

constexpr std::array<arg_byte_kind, 256> arg_byte_kinds = make_table<arg_byte_kind>([](unsigned c) {
    if (c == 0)
        return nul_byte;
    // Must come before the CHAR_SPACE test, which a line feed also passes: as space_byte it would
    // separate arguments just the same, but lose the kind that tells it from escapable white
    // space.
    if (c == '\n')
        return line_feed_byte;
    if (class_of(c) & CHAR_SPACE)
        return space_byte;
    if (c == '\\' || c == '\'' || c == '"')
        return quote_byte;
    return plain_byte;
});

// 0x0200 identifier start + 0x0020 punctuation + 0x0010 printable.
static_assert(char_class_table['_'] == 0x0230);
static_assert(char_class_table[' '] == 0x0851);
static_assert(char_class_table[0x80] == 0 && char_class_table[0xff] == 0);

} // namespace zarn
