// SPDX-License-Identifier: BSD-2-Clause
#include "support/arg_reader.h"

#include "support/alloc.h"
#include "support/char_class.h"
#include "support/owned.h"

#include <bit>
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
// the text (whose terminating NUL is at end), and returns its length. p is
// left at the byte that ended it: white space or the terminating NUL. Quote
// and escape state never outlives the argument. out may be the argument's own
// first byte: it never passes p. Plain runs and single-quoted text are moved
// whole; only double-quoted text goes byte by byte.
std::size_t gather_argument(const unsigned char*& p, const unsigned char* end, char* out) {
    char* const start = out;
    const auto move_bytes = [&out](const unsigned char* from, std::size_t n) {
        std::memmove(out, from, n);
        out += n;
    };
    for (;;) {
        const unsigned char c = *p;
        if (arg_byte_kinds[c] == plain_byte) {
            // At least the byte itself: a control byte ends a vector run.
            std::size_t run = plain_run_length(p, static_cast<std::size_t>(end - p));
            run = run == 0 ? 1 : run;
            move_bytes(p, run);
            p += run;
        } else if (c == backslash) {
            const unsigned char escaped = p[1];
            if (escaped == 0) { // a trailing backslash is dropped
                ++p;
                break;
            }
            if (escaped != line_feed) // backslash-line-feed joins lines
                *out++ = static_cast<char>(escaped);
            p += 2;
        } else if (c == single_quote) {
            ++p;
            const auto* close = static_cast<const unsigned char*>(
                std::memchr(p, single_quote, static_cast<std::size_t>(end - p)));
            const unsigned char* const stop = close != nullptr ? close : end;
            move_bytes(p, static_cast<std::size_t>(stop - p));
            p = close != nullptr ? close + 1 : end; // unclosed: it runs to the end
        } else if (c == double_quote) {
            for (++p;;) {
                const unsigned char d = *p;
                if (d == 0)
                    return static_cast<std::size_t>(out - start); // unclosed
                if (d == double_quote) {
                    ++p;
                    break;
                }
                // p[1] is at worst the terminator, never beyond it.
                if (d == backslash && escapable_in_double_quotes(p[1])) {
                    const unsigned char escaped = p[1];
                    if (escaped == 0) {
                        ++p;
                        return static_cast<std::size_t>(out - start);
                    }
                    if (escaped != line_feed)
                        *out++ = static_cast<char>(escaped);
                    p += 2;
                } else {
                    *out++ = static_cast<char>(d);
                    ++p;
                }
            }
        } else {
            break; // white space or the end, no quote open, no escape pending
        }
    }
    return static_cast<std::size_t>(out - start);
}

// Walks the arguments of the text from p, whose terminating NUL is at end,
// and hands each to the sink, until the text is used up or the sink asks to
// stop; returns where the walk stands. The sink is told of an argument in one
// of two ways, each returning true to stop:
//   plain(start, stop)         its bytes are the plain ones from start to
//                              stop, the white space or NUL that ends it;
//   quoted(start, at, end, next)
//                              it is plain from start to at, a quote or a
//                              backslash; the sink gathers it from there on
//                              and sets next to where the walk goes on.
template <class Sink>
const unsigned char* walk_args(const unsigned char* p, const unsigned char* end, Sink& sink) {
    // Sixteen bytes at a time while there are as many: only the marked ones
    // need a look, and in a list of paths nearly all of them end an argument.
    // The argument being walked (from start) has had only plain bytes so
    // far, so that the byte walk below can take it up again from its start.
    const unsigned char* start = nullptr;
    while (has_16_byte_vectors && end - p >= 16) {
        unsigned bits = mark_bits_of_16(p);
        if (start == nullptr && (bits & 1) == 0)
            start = p;
        const unsigned char* next = p + 16;
        while (bits != 0) {
            const int i = std::countr_zero(bits);
            bits &= bits - 1;
            const unsigned char* const at = p + i;
            const arg_byte_kind kind = arg_byte_kinds[*at];
            if (separates(kind)) {
                if (start != nullptr) {
                    const bool stop = sink.plain(start, at);
                    start = nullptr;
                    if (stop)
                        return at + 1;
                }
                if (i < 15 && (bits & (1u << (i + 1))) == 0)
                    start = at + 1;
            } else if (kind == plain_byte) { // a control byte
                if (start == nullptr)
                    start = at;
            } else {
                if (sink.quoted(start != nullptr ? start : at, at, end, next))
                    return next;
                start = nullptr;
                break;
            }
        }
        p = next;
    }
    if (start != nullptr)
        p = start;
    // The last bytes, an argument at a time.
    for (;;) {
        p = skip_space(p);
        if (*p == 0)
            return p;
        const unsigned char* stop = skip_plain(p, end);
        if (*stop == 0 || separates(arg_byte_kinds[*stop])) {
            const unsigned char* const next = *stop == 0 ? stop : stop + 1;
            if (sink.plain(p, stop))
                return next;
            p = next;
        } else if (sink.quoted(p, stop, end, p)) {
            return p;
        }
    }
}

// Copies each argument into a block of its own, in a growing vector.
class copying_sink {
  public:
    explicit copying_sink(std::size_t text_length)
        : work_(static_cast<char*>(alloc_or_die(text_length + 1))) {}

    bool plain(const unsigned char* start, const unsigned char* stop) {
        add(copy_of(start, static_cast<std::size_t>(stop - start)));
        return false;
    }
    bool quoted(const unsigned char* start, const unsigned char* at, const unsigned char* end,
                const unsigned char*& next) {
        const auto prefix = static_cast<std::size_t>(at - start);
        std::memcpy(work_.get(), start, prefix);
        next = at;
        add(copy_of(work_.get(), prefix + gather_argument(next, end, work_.get() + prefix)));
        return false;
    }

    read_args result() {
        reserve();
        args_[count_] = nullptr;
        return {args_, count_, any_at_argument_};
    }

  private:
    static char* copy_of(const void* bytes, std::size_t length) {
        char* copy = static_cast<char*>(alloc_or_die(length + 1));
        std::memcpy(copy, bytes, length);
        copy[length] = '\0';
        return copy;
    }
    // Always a slot for the next string and one for the terminator.
    void reserve() {
        if (capacity_ == 0 || count_ >= capacity_ - 1) {
            capacity_ = capacity_ == 0 ? 8 : capacity_ * 2;
            args_ = static_cast<char**>(realloc_or_die(args_, capacity_ * sizeof(char*)));
        }
    }
    void add(char* arg) {
        reserve();
        any_at_argument_ |= arg[0] == '@';
        args_[count_++] = arg;
    }

    owned<char> work_;
    char** args_ = nullptr;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
    bool any_at_argument_ = false;
};

// Ends each argument where it lies and stores it in out, up to room of them,
// stopping after one that begins with '@'.
class splitting_sink {
  public:
    splitting_sink(char* text, char** out, std::size_t room)
        : text_(text), out_(out), room_(room) {}

    bool plain(const unsigned char* start, const unsigned char* stop) {
        *writable(stop) = '\0';
        return store(writable(start));
    }
    bool quoted(const unsigned char* start, const unsigned char* at, const unsigned char* end,
                const unsigned char*& next) {
        next = at;
        char* const arg = writable(start);
        const std::size_t length =
            static_cast<std::size_t>(at - start) + gather_argument(next, end, writable(at));
        // The quote or backslash at `at` is taken away at least, so the NUL
        // lies before the byte that ended the argument, and the walk goes on
        // from that byte.
        arg[length] = '\0';
        return store(arg);
    }
    std::size_t stored() const { return n_; }

  private:
    // The text is the caller's to change; the walk reads it as any text.
    char* writable(const unsigned char* p) const {
        return text_ + (reinterpret_cast<const char*>(p) - text_);
    }
    bool store(char* arg) {
        out_[n_++] = arg;
        return arg[0] == '@' || n_ == room_;
    }

    char* text_;
    char** out_;
    std::size_t room_;
    std::size_t n_ = 0;
};

} // namespace

read_args read_arg_string(const char* input) {
    const auto* p = reinterpret_cast<const unsigned char*>(input);
    const std::size_t length = std::strlen(input);
    copying_sink sink(length);
    walk_args(p, p + length, sink);
    return sink.result();
}

char** parse_arg_string(const char* input) {
    return input == nullptr ? nullptr : read_arg_string(input).args;
}

std::size_t split_args(char*& cursor, const char* end, char** out, std::size_t room) {
    if (room == 0)
        return 0;
    splitting_sink sink(cursor, out, room);
    const auto* p = reinterpret_cast<const unsigned char*>(cursor);
    cursor += walk_args(p, reinterpret_cast<const unsigned char*>(end), sink) - p;
    return sink.stored();
}

} // namespace zarn
