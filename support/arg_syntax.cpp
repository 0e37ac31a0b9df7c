#include "support/arg_syntax.h"

#include "support/alloc.h"
#include "support/char_class.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <stdio.h> // flockfile, putc_unlocked

namespace zarn {

namespace {

constexpr unsigned char backslash = '\\';
constexpr unsigned char single_quote = '\'';
constexpr unsigned char double_quote = '"';
constexpr unsigned char line_feed = '\n';

bool is_space(unsigned char c) {
    return char_has_class(c, CHAR_SPACE);
}

// What each byte means to the reader outside quotes, and what the writer must
// do for it. One table lookup per byte keeps the long plain runs that make up
// most of a response file cheap.
enum byte_kind : unsigned char {
    plain_byte, // taken as it is
    space_byte, // ends an argument; the writer escapes it
    quote_byte, // a quote or backslash; the writer escapes it
    line_feed_byte,
    nul_byte,
};

struct byte_kinds {
    std::array<byte_kind, 256> kind{};

    byte_kinds() {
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
    }
};

const byte_kinds& kinds() {
    static const byte_kinds table;
    return table;
}

// After a backslash inside double quotes only these bytes are escaped; before
// any other byte the backslash stands for itself. The terminating NUL counts,
// so that a trailing backslash is dropped rather than kept.
bool escapable_in_double_quotes(unsigned char c) {
    return c == '$' || c == '`' || c == double_quote || c == backslash || c == line_feed || c == 0;
}

// Gathers one argument starting at p into out, which has room for the rest of
// the input, and returns its length. *p is left at the byte that ended it:
// white space or the terminating NUL. Quote and escape state never outlives
// the argument.
std::size_t gather_argument(const unsigned char*& p, char* out) {
    const std::array<byte_kind, 256>& kind = kinds().kind;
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
            while (kind[*++p] == plain_byte) {
            }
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

// Holds the stream's lock for the whole write, so that the bytes go through
// the buffer without locking it again for each one.
class stream_lock {
  public:
    explicit stream_lock(std::FILE* stream) : stream_(stream) { flockfile(stream_); }
    ~stream_lock() { funlockfile(stream_); }
    stream_lock(const stream_lock&) = delete;
    stream_lock& operator=(const stream_lock&) = delete;

  private:
    std::FILE* stream_;
};

bool put(unsigned char c, std::FILE* stream) {
    return putc_unlocked(c, stream) != EOF;
}

bool write_string(const unsigned char* s, std::FILE* stream) {
    const std::array<byte_kind, 256>& kind = kinds().kind;
    if (*s == 0)
        return put(double_quote, stream) && put(double_quote, stream);
    for (;;) {
        // Plain runs go into the buffer in one piece.
        const unsigned char* run = s;
        while (kind[*s] == plain_byte)
            ++s;
        const auto length = static_cast<std::size_t>(s - run);
        if (length != 0 && std::fwrite(run, 1, length, stream) != length)
            return false;
        switch (kind[*s]) {
        case nul_byte:
            return true;
        case line_feed_byte:
            // The reader drops a backslash-line-feed pair, so a line feed is
            // kept by quoting it instead.
            if (!put(single_quote, stream) || !put(line_feed, stream) || !put(single_quote, stream))
                return false;
            break;
        default:
            if (!put(backslash, stream) || !put(*s, stream))
                return false;
            break;
        }
        ++s;
    }
}

} // namespace

char** parse_arg_string(const char* input) {
    if (input == nullptr)
        return nullptr;
    char* work = static_cast<char*>(alloc_or_die(std::strlen(input) + 1));
    char** args = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;

    const unsigned char* p = skip_space(reinterpret_cast<const unsigned char*>(input));
    for (;;) {
        // Always a slot for the next string and one for the terminator.
        if (capacity == 0 || count >= capacity - 1) {
            capacity = capacity == 0 ? 8 : capacity * 2;
            args = static_cast<char**>(realloc_or_die(args, capacity * sizeof(char*)));
        }
        args[count] = nullptr;
        if (*p == 0)
            break;
        // The length is known, so the copy is made without measuring it again.
        const std::size_t length = gather_argument(p, work);
        char* arg = static_cast<char*>(alloc_or_die(length + 1));
        std::memcpy(arg, work, length);
        arg[length] = '\0';
        args[count++] = arg;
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
    stream_lock lock(stream);
    for (; *args != nullptr; ++args) {
        if (!write_string(reinterpret_cast<const unsigned char*>(*args), stream) ||
            !put(line_feed, stream))
            return 1;
    }
    return 0;
}

} // namespace zarn
