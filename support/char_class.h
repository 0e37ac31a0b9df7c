// SPDX-License-Identifier: BSD-2-Clause
// Locale-independent character classes and case maps for the byte values.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace zarn {

enum : std::uint16_t {
    CHAR_BLANK = 0x0001,
    CHAR_CONTROL = 0x0002,
    CHAR_DIGIT = 0x0004,
    CHAR_LOWER = 0x0008,
    CHAR_PRINT = 0x0010,
    CHAR_PUNCT = 0x0020,
    CHAR_SPACE = 0x0040,
    CHAR_UPPER = 0x0080,
    CHAR_XDIGIT = 0x0100,
    CHAR_IDENT_START = 0x0200,
    CHAR_LINE_BREAK = 0x0400,
    CHAR_INLINE_SPACE = 0x0800,
    CHAR_LETTER = CHAR_LOWER | CHAR_UPPER,
};

// Indexed by the byte as unsigned; bytes 0x80 to 0xff have no class.
extern const std::array<std::uint16_t, 256> char_class_table;
extern const std::array<unsigned char, 256> char_lower_map;
extern const std::array<unsigned char, 256> char_upper_map;

inline bool char_has_class(unsigned char c, std::uint16_t mask) {
    return (char_class_table[c] & mask) != 0;
}

// What a byte means in a response file outside quotes, to the reader and the
// writer alike.
enum arg_byte_kind : unsigned char {
    plain_byte,     // taken as it is
    space_byte,     // white space other than a line feed: separates, or is escaped
    line_feed_byte, // separates; the writer quotes it
    quote_byte,     // a quote or backslash: opens a quote or escapes, or is escaped
    nul_byte,       // the end of the text
};

extern const std::array<arg_byte_kind, 256> arg_byte_kinds;

// The bytes the reader and the writer treat apart.
inline constexpr unsigned char backslash = '\\';
inline constexpr unsigned char single_quote = '\'';
inline constexpr unsigned char double_quote = '"';
inline constexpr unsigned char line_feed = '\n';

// Where the compiler has 16-byte vector registers to give the vector types
// below, on a little-endian machine. Elsewhere, as on riscv64 (the target)
// with clang 14 even with V, it splits them into sixteen byte loads and
// compares without an early exit, and an unaligned 8-byte load written with
// memcpy may likewise become eight byte loads: the byte loops are as fast
// there and are used instead.
#if (defined(__SSE2__) || defined(__ARM_NEON)) && defined(__BYTE_ORDER__) &&                       \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline constexpr bool has_16_byte_vectors = true;
#else
inline constexpr bool has_16_byte_vectors = false;
#endif

// One bit for each of the 16 bytes at p, bit i for p[i], set where the byte
// may not be plain: any byte up to the space (NUL, white space and the control
// bytes among them), a quote or the backslash. In the compiler's vector types,
// for any machine; the bits of each half are gathered by one multiplication.
inline unsigned mark_bits_of_16_portable(const unsigned char* p) {
    using bytes16 = unsigned char __attribute__((vector_size(16)));
    bytes16 x;
    std::memcpy(&x, p, sizeof x);
    const auto marks = (x <= ' ') | (x == '"') | (x == '\'') | (x == '\\');
    std::uint64_t half[2];
    std::memcpy(half, &marks, sizeof half);
    unsigned bits = 0;
    for (unsigned h = 0; h < 2; ++h) {
        if constexpr (std::endian::native != std::endian::little)
            half[h] = __builtin_bswap64(half[h]);
        // 0x80 in byte j becomes bit 56 + j; the rest falls off or below.
        const std::uint64_t top = half[h] & 0x8080808080808080u;
        bits |= static_cast<unsigned>((top * 0x0002040810204081u) >> 56) << (8 * h);
    }
    return bits;
}

// As above, in the machine's own instructions where there are some.
inline unsigned mark_bits_of_16(const unsigned char* p) {
#ifdef __SSE2__
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(' ')), x);
    const __m128i quotes =
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\'')));
    const __m128i marks =
        _mm_or_si128(_mm_or_si128(low, quotes), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
    return static_cast<unsigned>(_mm_movemask_epi8(marks));
#else
    return mark_bits_of_16_portable(p);
#endif
}

// Where among the 16 bytes at p the first one lies that may not be plain (as
// above); 16 when there is none.
inline std::size_t first_mark_of_16(const unsigned char* p) {
    const unsigned bits = mark_bits_of_16(p);
    return bits != 0 ? static_cast<std::size_t>(std::countr_zero(bits)) : 16;
}

// The length of a run of plain bytes at p, at most n. The vector walk stops at
// the first byte that may not be plain (as above), the byte walk only at the
// first that is not (arg_byte_kinds), so the byte after the run may still be a
// plain control byte: the caller looks at it in arg_byte_kinds.
inline std::size_t plain_run_length(const unsigned char* p, std::size_t n) {
    constexpr std::size_t width = 16;
    if (!has_16_byte_vectors || n < width) {
        std::size_t i = 0;
        while (i < n && arg_byte_kinds[p[i]] == plain_byte)
            ++i;
        return i;
    }
    std::size_t i = 0;
    for (; n - i >= width; i += width)
        if (const std::size_t mark = first_mark_of_16(p + i); mark < width)
            return i + mark;
    if (i == n)
        return n;
    // The last bytes in one load, overlapping bytes already found unmarked.
    const std::size_t mark = first_mark_of_16(p + n - width);
    return mark < width ? n - width + mark : n;
}

} // namespace zarn
