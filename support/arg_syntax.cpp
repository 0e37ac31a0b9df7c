#include "support/arg_syntax.h"

#include "support/alloc.h"
#include "support/char_class.h"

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

// Bytes with no rule of their own outside quotes; long runs of them make up
// most of a response file, so they are copied in one tight loop.
bool is_plain(unsigned char c) {
    return c != 0 && !is_space(c) && c != backslash && c != single_quote && c != double_quote;
}

// After a backslash inside double quotes only these bytes are escaped; before
// any other byte the backslash stands for itself. The terminating NUL counts,
// so that a trailing backslash is dropped rather than kept.
bool escapable_in_double_quotes(unsigned char c) {
    return c == '$' || c == '`' || c == double_quote || c == backslash || c == line_feed || c == 0;
}

// Gathers one argument starting at p into out, which has room for the rest of
// the input. Returns the byte that ended it: white space or the terminating
// NUL. Quote and escape state never outlives the argument.
const unsigned char* gather_argument(const unsigned char* p, char* out, char** out_end) {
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
        } else if (is_plain(c)) {
            do
                *out++ = static_cast<char>(*p++);
            while (is_plain(*p));
            --p; // the loop steps onto the byte that stopped the run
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
    *out_end = out;
    return p;
}

const unsigned char* skip_space(const unsigned char* p) {
    while (is_space(*p))
        ++p;
    return p;
}

// Holds the stream's lock for the whole write, so that each byte goes
// through the buffer without locking it again.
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

// The reader needs a backslash before these to take them as part of the
// argument.
bool needs_backslash(unsigned char c) {
    return is_space(c) || c == double_quote || c == single_quote || c == backslash;
}

bool write_string(const unsigned char* s, std::FILE* stream) {
    if (*s == 0)
        return put(double_quote, stream) && put(double_quote, stream);
    for (; *s != 0; ++s) {
        const unsigned char c = *s;
        if (c == line_feed) {
            // The reader drops a backslash-line-feed pair, so a line feed is
            // kept by quoting it instead.
            if (!put(single_quote, stream) || !put(line_feed, stream) || !put(single_quote, stream))
                return false;
            continue;
        }
        if (needs_backslash(c) && !put(backslash, stream))
            return false;
        if (!put(c, stream))
            return false;
    }
    return true;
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
        char* end;
        p = gather_argument(p, work, &end);
        *end = '\0';
        args[count++] = strdup_or_die(work);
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
