// SPDX-License-Identifier: BSD-2-Clause
// Writer then reader: any vector of strings without NUL comes back identical
// (a line feed inside a string is written quoted, so it survives too). The
// same vector is also written to a stream that accepts only so many bytes, to
// show that a failing stream is reported and keeps a prefix of the text.
//
// Input: one control byte, then the strings, each ended by a NUL; a last piece
// without a NUL is a string too when it is not empty.
#include "support/arg_expand.h"
#include "support/arg_reader.h"
#include "support/arg_writer.h"
#include "tests/reader_model.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct limited_sink {
    std::string delivered;
    std::size_t budget;
};

ssize_t limited_write(void* cookie, const char* bytes, std::size_t size) {
    auto* sink = static_cast<limited_sink*>(cookie);
    const std::size_t taken = size < sink->budget ? size : sink->budget;
    sink->delivered.append(bytes, taken);
    sink->budget -= taken;
    return static_cast<ssize_t>(taken); // short: the stream sets its error flag
}

std::string written_text(char* const* args) {
    char* buffer = nullptr;
    std::size_t length = 0;
    std::FILE* stream = open_memstream(&buffer, &length);
    if (stream == nullptr || zarn::write_arg_file(args, stream) != 0 || std::fclose(stream) != 0)
        std::abort();
    std::string text(buffer, length);
    std::free(buffer);
    return text;
}

void check_limited_stream(char* const* args, const std::string& text, unsigned control) {
    const std::size_t budget = static_cast<std::size_t>(control >> 1) * 3;
    const std::size_t buffer_size = 1 + (control & 0x7);
    limited_sink sink{{}, budget};
    cookie_io_functions_t functions{};
    functions.write = limited_write;
    std::FILE* stream = fopencookie(&sink, "w", functions);
    // glibc ignores the size unless it is given the buffer too.
    char buffer[8];
    if (stream == nullptr || setvbuf(stream, buffer, _IOFBF, buffer_size) != 0)
        std::abort();
    const int result = zarn::write_arg_file(args, stream);
    const bool closed = std::fclose(stream) == 0;
    if (text.compare(0, sink.delivered.size(), sink.delivered) != 0)
        std::abort(); // what reached the stream is the start of the text
    if (text.size() <= budget && (result != 0 || !closed || sink.delivered != text))
        std::abort();
    if (result == 0 && closed && sink.delivered != text)
        std::abort();
    if (text.size() > budget + buffer_size && result == 0)
        std::abort(); // the failing flush must show while writing
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const unsigned control = data[0];
    std::vector<std::string> strings;
    std::string piece;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            strings.push_back(piece);
            piece.clear();
        } else {
            piece += static_cast<char>(data[i]);
        }
    }
    if (!piece.empty())
        strings.push_back(piece);

    std::vector<char*> args;
    for (std::string& s : strings)
        args.push_back(s.data());
    args.push_back(nullptr);

    const std::string text = written_text(args.data());
    char** back = zarn::parse_arg_string(text.c_str());
    if (back == nullptr || zarn::test::strings_of(back) != strings)
        std::abort();
    if (zarn::test::model_parse(text.c_str()) != strings)
        std::abort();
    zarn::free_arg_vector(back);

    check_limited_stream(args.data(), text, control);
    return 0;
}
