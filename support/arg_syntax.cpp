#include "support/arg_syntax.h"

#include "support/alloc.h"
#include "support/char_class.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdio.h> // flockfile

namespace zarn {

namespace {

constexpr unsigned char backslash = '\\';
constexpr unsigned char single_quote = '\'';
constexpr unsigned char double_quote = '"';
constexpr unsigned char line_feed = '\n';

bool is_space(unsigned char c) {
    return char_has_class(c, CHAR_SPACE);
}

// What a byte means outside quotes, to the reader and to the writer alike.
enum byte_kind : unsigned char {
    plain_byte,     // taken as it is
    space_byte,     // white space other than a line feed: separates, or is escaped
    line_feed_byte, // separates; the writer quotes it
    quote_byte,     // a quote or backslash: opens a quote or escapes, or is escaped
    nul_byte,       // the end of the text
};

using kind_table = std::array<byte_kind, 256>;

kind_table make_kind_table() {
    kind_table kind{};
    for (unsigned c = 0; c < 256; ++c) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0)
            kind[c] = nul_byte;
        else if (b == line_feed)
            kind[c] = line_feed_byte;
        else if (is_space(b))
            kind[c] = space_byte;
        else if (b == backslash || b == single_quote || b == double_quote)
            kind[c] = quote_byte;
        else
            kind[c] = plain_byte;
    }
    return kind;
}

const kind_table& kinds() {
    static const kind_table table = make_kind_table();
    return table;
}

bool separates(byte_kind kind) {
    return kind == space_byte || kind == line_feed_byte;
}

// Eight bytes at a time: marks, in the top bit of each byte, the bytes below
// '!' (NUL and all white space among them) and the quotes and backslash. A
// borrow can mark bytes above the first marked one wrongly, so only the first
// mark counts; control bytes are marked although they are plain, and are then
// passed over one by one.
constexpr std::uint64_t ones = 0x0101010101010101u;
constexpr std::uint64_t top_bits = 0x8080808080808080u;

constexpr std::uint64_t zero_bytes(std::uint64_t word) {
    return (word - ones) & ~word & top_bits;
}

constexpr std::uint64_t candidate_bytes(std::uint64_t word) {
    return ((word - ones * '!') & ~word & top_bits) | zero_bytes(word ^ (ones * double_quote)) |
           zero_bytes(word ^ (ones * single_quote)) | zero_bytes(word ^ (ones * backslash));
}

static_assert(candidate_bytes(0x2e6f2f646c697562u) == 0);                   // "build/o."
static_assert(candidate_bytes(0x6f2e20616161615cu) == 0x0000800000000080u); // "\aaaa .o"

// The first byte at or after p that is not plain; end is the text's
// terminating NUL, which is never read beyond.
const unsigned char* skip_plain(const unsigned char* p, const unsigned char* end,
                                const kind_table& kind) {
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            const std::uint64_t marks = candidate_bytes(word);
            if (marks == 0) {
                p += 8;
                continue;
            }
            p += std::countr_zero(marks) / 8;
            if (kind[*p] != plain_byte)
                return p;
            ++p;
        }
    }
    while (kind[*p] == plain_byte)
        ++p;
    return p;
}

// After a backslash inside double quotes only these bytes are escaped; before
// any other byte the backslash stands for itself. The terminating NUL counts,
// so that a trailing backslash is dropped rather than kept.
bool escapable_in_double_quotes(unsigned char c) {
    return c == '$' || c == '`' || c == double_quote || c == backslash || c == line_feed || c == 0;
}

// Gathers one argument starting at p into out, which has room for the rest of
// the text, and returns its length. p is left at the byte that ended it:
// white space or the terminating NUL at end. Quote and escape state never
// outlives the argument.
std::size_t gather_argument(const unsigned char*& p, const unsigned char* end, char* out,
                            const kind_table& kind) {
    char* const start = out;
    bool in_single = false;
    bool in_double = false;
    bool escape = false;
    for (unsigned char c; (c = *p) != 0; ++p) {
        if (escape) {
            escape = false;
            if (c != line_feed) // backslash-line-feed joins lines
                *out++ = static_cast<char>(c);
        } else if (in_single) {
            if (c == single_quote)
                in_single = false;
            else
                *out++ = static_cast<char>(c);
        } else if (in_double) {
            if (c == backslash) {
                // p[1] is at worst the terminator, never beyond it.
                if (escapable_in_double_quotes(p[1]))
                    escape = true;
                else
                    *out++ = static_cast<char>(c);
            } else if (c == double_quote) {
                in_double = false;
            } else {
                *out++ = static_cast<char>(c);
            }
        } else if (kind[c] == plain_byte) {
            const unsigned char* run = p;
            p = skip_plain(p + 1, end, kind);
            std::memcpy(out, run, static_cast<std::size_t>(p - run));
            out += p - run;
            --p; // the loop steps onto the byte that ended the run
        } else if (c == backslash) {
            escape = true;
        } else if (c == single_quote) {
            in_single = true;
        } else if (c == double_quote) {
            in_double = true;
        } else {
            break; // white space, no quote open, no escape pending
        }
    }
    return static_cast<std::size_t>(out - start);
}

const unsigned char* skip_space(const unsigned char* p) {
    while (is_space(*p))
        ++p;
    return p;
}

char* copy_of(const void* bytes, std::size_t length) {
    char* copy = static_cast<char*>(alloc_or_die(length + 1));
    std::memcpy(copy, bytes, length);
    copy[length] = '\0';
    return copy;
}

// Holds the stream's lock for the whole write, so that no other thread's
// output comes between the lines.
class stream_lock {
  public:
    explicit stream_lock(std::FILE* stream) : stream_(stream) { flockfile(stream_); }
    ~stream_lock() { funlockfile(stream_); }
    stream_lock(const stream_lock&) = delete;
    stream_lock& operator=(const stream_lock&) = delete;

  private:
    std::FILE* stream_;
};

// The quoted text is gathered in a block of our own and handed to the stream a
// block at a time: one stdio call per block costs far less than one per byte
// or per string, and the stream receives the same bytes in the same order.
class block_writer {
  public:
    static constexpr std::size_t block_size = 4096;

    explicit block_writer(std::FILE* stream) : stream_(stream) {}

    // Makes room for n more bytes, n at most block_size.
    bool reserve(std::size_t n) { return block_size - used_ >= n || flush(); }
    unsigned char* position() { return block_ + used_; }
    void advance_to(const unsigned char* end) { used_ = static_cast<std::size_t>(end - block_); }

    bool flush() {
        const std::size_t length = used_;
        used_ = 0;
        return length == 0 || std::fwrite(block_, 1, length, stream_) == length;
    }

  private:
    std::FILE* stream_;
    std::size_t used_ = 0;
    unsigned char block_[block_size];
};

// Copies the length bytes at s to out as they are and tells whether any of
// them might need a backslash or quotes, in which case the caller quotes them
// over again. Exact about the existence of a mark whatever the byte order;
// control bytes answer yes, which only costs the slow path. Word copies keep
// the common short plain string cheap.
bool copy_if_plain(const unsigned char* s, std::size_t length, unsigned char* out,
                   const kind_table& kind) {
    std::uint64_t word;
    if (length < sizeof word) {
        bool marked = false;
        for (std::size_t i = 0; i < length; ++i) {
            marked |= kind[s[i]] != plain_byte;
            out[i] = s[i];
        }
        return !marked;
    }
    std::uint64_t marks = 0;
    for (std::size_t i = 0; i + sizeof word <= length; i += sizeof word) {
        std::memcpy(&word, s + i, sizeof word);
        marks |= candidate_bytes(word);
        std::memcpy(out + i, &word, sizeof word);
    }
    // The last eight bytes, overlapping what was already done.
    std::memcpy(&word, s + length - sizeof word, sizeof word);
    std::memcpy(out + length - sizeof word, &word, sizeof word);
    return (marks | candidate_bytes(word)) == 0;
}

unsigned char* quote_bytes(const unsigned char* s, std::size_t length, unsigned char* out,
                           const kind_table& kind) {
    for (const unsigned char* const end = s + length; s != end; ++s) {
        const unsigned char c = *s;
        const byte_kind k = kind[c];
        if (k == plain_byte) {
            *out++ = c;
        } else if (k == line_feed_byte) {
            // The reader drops a backslash-line-feed pair, so a line feed is
            // kept by quoting it instead.
            *out++ = single_quote;
            *out++ = line_feed;
            *out++ = single_quote;
        } else {
            *out++ = backslash;
            *out++ = c;
        }
    }
    return out;
}

// Writes s and its line feed. A byte takes at most three bytes quoted, so a
// slice of a third of a block always fits.
bool write_line(const unsigned char* s, block_writer& writer, const kind_table& kind) {
    if (*s == 0) {
        if (!writer.reserve(3))
            return false;
        unsigned char* out = writer.position();
        *out++ = double_quote;
        *out++ = double_quote;
        *out++ = line_feed;
        writer.advance_to(out);
        return true;
    }
    constexpr std::size_t slice = (block_writer::block_size - 1) / 3;
    std::size_t left = std::strlen(reinterpret_cast<const char*>(s));
    while (left != 0) {
        const std::size_t length = left < slice ? left : slice;
        if (!writer.reserve(3 * length + 1))
            return false;
        unsigned char* out = writer.position();
        if (copy_if_plain(s, length, out, kind))
            out += length;
        else
            out = quote_bytes(s, length, out, kind);
        s += length;
        left -= length;
        if (left == 0)
            *out++ = line_feed;
        writer.advance_to(out);
    }
    return true;
}

} // namespace

char** parse_arg_string(const char* input) {
    if (input == nullptr)
        return nullptr;
    const kind_table& kind = kinds();
    const std::size_t length = std::strlen(input);
    const auto* p = reinterpret_cast<const unsigned char*>(input);
    const unsigned char* const end = p + length;
    char* work = static_cast<char*>(alloc_or_die(length + 1));
    char** args = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;

    p = skip_space(p);
    for (;;) {
        // Always a slot for the next string and one for the terminator.
        if (capacity == 0 || count >= capacity - 1) {
            capacity = capacity == 0 ? 8 : capacity * 2;
            args = static_cast<char**>(realloc_or_die(args, capacity * sizeof(char*)));
        }
        args[count] = nullptr;
        if (*p == 0)
            break;
        // Most arguments are a single plain run, copied straight from the
        // text; the others are gathered byte by byte.
        const unsigned char* run_end = skip_plain(p, end, kind);
        if (*run_end == 0 || separates(kind[*run_end])) {
            args[count++] = copy_of(p, static_cast<std::size_t>(run_end - p));
            p = run_end;
        } else {
            args[count++] = copy_of(work, gather_argument(p, end, work, kind));
        }
        args[count] = nullptr;
        p = skip_space(p);
        if (*p == 0)
            break;
    }
    std::free(work);
    return args;
}

int write_arg_file(char* const* args, std::FILE* stream) {
    if (stream == nullptr)
        return 1;
    const kind_table& kind = kinds();
    stream_lock lock(stream);
    block_writer writer(stream);
    for (; *args != nullptr; ++args)
        if (!write_line(reinterpret_cast<const unsigned char*>(*args), writer, kind))
            return 1;
    return writer.flush() ? 0 : 1;
}

} // namespace zarn
