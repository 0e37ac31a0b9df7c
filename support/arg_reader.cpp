#include "support/arg_reader.h"

#include "support/alloc.h"
#include "support/char_class.h"
#include "support/owned.h"

#include <cstdlib>
#include <cstring>

namespace zarn {

namespace {

bool separates(arg_byte_kind kind) {
    return kind == space_byte || kind == line_feed_byte;
}

// The first byte at or after p that is not plain; end is the text's
// terminating NUL, which is not plain, so the walk never leaves the text.
const unsigned char* skip_plain(const unsigned char* p, const unsigned char* end) {
    for (;;) {
        p += plain_run_length(p, static_cast<std::size_t>(end - p));
        if (arg_byte_kinds[*p] != plain_byte)
            return p;
        ++p; // a control byte
    }
}

const unsigned char* skip_space(const unsigned char* p) {
    while (separates(arg_byte_kinds[*p]))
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
// white space or the terminating NUL. Quote and escape state never outlives
// the argument.
std::size_t gather_argument(const unsigned char*& p, char* out) {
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
        } else if (arg_byte_kinds[c] == plain_byte) {
            *out++ = static_cast<char>(c);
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

char* copy_of(const void* bytes, std::size_t length) {
    char* copy = static_cast<char*>(alloc_or_die(length + 1));
    std::memcpy(copy, bytes, length);
    copy[length] = '\0';
    return copy;
}

} // namespace

read_args read_arg_string(const char* input) {
    const auto* p = reinterpret_cast<const unsigned char*>(input);
    const std::size_t length = std::strlen(input);
    const unsigned char* const end = p + length;
    const owned<char> work(static_cast<char*>(alloc_or_die(length + 1)));
    char** args = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;
    bool any_at_argument = false;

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
        const unsigned char* run_end = skip_plain(p, end);
        char* arg;
        if (*run_end == 0 || separates(arg_byte_kinds[*run_end])) {
            arg = copy_of(p, static_cast<std::size_t>(run_end - p));
            p = run_end;
        } else {
            arg = copy_of(work.get(), gather_argument(p, work.get()));
        }
        any_at_argument |= arg[0] == '@';
        args[count++] = arg;
        args[count] = nullptr;
        p = skip_space(p);
        if (*p == 0)
            break;
    }
    return {args, count, any_at_argument};
}

char** parse_arg_string(const char* input) {
    return input == nullptr ? nullptr : read_arg_string(input).args;
}

} // namespace zarn
