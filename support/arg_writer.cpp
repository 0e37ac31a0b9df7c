// SPDX-License-Identifier: BSD-2-Clause
#include "support/arg_writer.h"

#include "support/alloc.h"
#include "support/char_class.h"
#include "support/owned.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <stdio.h> // flockfile

namespace zarn {

namespace {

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
// or per string, and the stream receives the same bytes in the same order. The
// first block is small and on the stack, enough for a usual command line; once
// it is full the rest goes through a block of 1 MiB, which, larger than the
// stream's buffer, reaches the file in two write calls: one that fills and
// empties the stream's buffer, and one for the whole buffer-sized pieces
// behind it (the rest waits in the buffer for the next block).
class block_writer {
  public:
    static constexpr std::size_t first_size = 4096;
    static constexpr std::size_t large_size = 1 << 20;

    explicit block_writer(std::FILE* stream) : stream_(stream) {}
    block_writer(const block_writer&) = delete;
    block_writer& operator=(const block_writer&) = delete;

    // Makes room for n more bytes, n at most first_size.
    bool reserve(std::size_t n) {
        if (size_ - used_ >= n)
            return true;
        if (!flush())
            return false;
        if (block_ == first_) {
            large_.reset(static_cast<unsigned char*>(alloc_or_die(large_size)));
            block_ = large_.get();
            size_ = large_size;
        }
        return true;
    }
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
    std::size_t size_ = first_size;
    unsigned char* block_ = first_;
    owned<unsigned char> large_;
    unsigned char first_[first_size];
};

// Writes the byte c that ended a plain run at out, quoted unless it is a plain
// control byte (at which the vector walk stops too), and returns the end of
// what was written.
unsigned char* quote_byte(unsigned char c, unsigned char* out) {
    if (arg_byte_kinds[c] == plain_byte) {
        *out++ = c; // a control byte
    } else if (c == line_feed) {
        // The reader drops a backslash-line-feed pair, so a line feed is kept
        // by quoting it instead.
        *out++ = single_quote;
        *out++ = line_feed;
        *out++ = single_quote;
    } else {
        *out++ = backslash;
        *out++ = c;
    }
    return out;
}

// Copies the length bytes at s to out, runs of plain bytes as they are and
// every other byte quoted, and returns the end of what was written.
unsigned char* quote_bytes(const unsigned char* s, std::size_t length, unsigned char* out) {
    const unsigned char* const end = s + length;
    for (;;) {
        const std::size_t run = plain_run_length(s, static_cast<std::size_t>(end - s));
        std::memcpy(out, s, run);
        out += run;
        s += run;
        if (s == end)
            return out;
        out = quote_byte(*s++, out);
    }
}

// Writes s, which is not empty, and its line feed. A byte takes at most
// three bytes quoted, so a slice of a third of the first block, with the line
// feed after it, always fits.
bool write_quoted_line(const unsigned char* s, block_writer& writer) {
    constexpr std::size_t slice = (block_writer::first_size - 1) / 3;
    std::size_t left = std::strlen(reinterpret_cast<const char*>(s));
    while (left != 0) {
        const std::size_t length = left < slice ? left : slice;
        if (!writer.reserve(3 * length + 1))
            return false;
        unsigned char* out = quote_bytes(s, length, writer.position());
        s += length;
        left -= length;
        if (left == 0)
            *out++ = line_feed;
        writer.advance_to(out);
    }
    return true;
}

// The line of an empty string: the room reserved for it is its own size.
constexpr unsigned char empty_line[] = {double_quote, double_quote, line_feed};

// Writes s and its line feed; an empty string is written as "".
bool write_line(const unsigned char* s, block_writer& writer) {
    if (*s == 0) {
        if (!writer.reserve(sizeof empty_line))
            return false;
        unsigned char* out = writer.position();
        std::memcpy(out, empty_line, sizeof empty_line);
        writer.advance_to(out + sizeof empty_line);
        return true;
    }
    return write_quoted_line(s, writer);
}

} // namespace

int write_arg_file(char* const* args, std::FILE* stream) {
    if (stream == nullptr)
        return 1;
    stream_lock lock(stream);
    block_writer writer(stream);
    for (; *args != nullptr; ++args)
        if (!write_line(reinterpret_cast<const unsigned char*>(*args), writer))
            return 1;
    return writer.flush() ? 0 : 1;
}

} // namespace zarn
