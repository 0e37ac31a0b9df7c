// SPDX-License-Identifier: BSD-2-Clause
// The response-file reader on any bytes: no crash, no access outside the
// text, the same arguments as the plain statement of the rules, and the
// right count and '@' flag; and the same of the reader that splits the text
// where it lies.
#include "support/arg_expand.h"
#include "support/arg_reader.h"
#include "tests/reader_model.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that the sanitizer sees any read past the NUL.
    char* text = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(text, data, size);
    text[size] = '\0';

    char** args = zarn::parse_arg_string(text);
    if (args == nullptr)
        std::abort();
    // No argument can be longer than the text it came from.
    const std::size_t length = std::strlen(text);
    for (char** p = args; *p != nullptr; ++p) {
        if (std::strlen(*p) > length)
            std::abort();
    }
    const std::vector<std::string> expected = zarn::test::model_parse(text);
    if (zarn::test::strings_of(args) != expected)
        std::abort();
    // What the expansion learns from the reader: the count and whether an
    // argument begins with '@'.
    const zarn::read_args read = zarn::read_arg_string(text);
    bool any_at = false;
    for (const std::string& arg : expected)
        any_at |= !arg.empty() && arg[0] == '@';
    if (read.count != expected.size() || read.any_at_argument != any_at)
        std::abort();
    zarn::free_arg_vector(read.args);

    // The reader working where the text lies, on its own exact-size copy, a
    // few arguments at a time (the text's first byte chooses how many).
    char* own = static_cast<char*>(std::malloc(length + 1));
    std::memcpy(own, text, length + 1);
    const std::size_t room = 1 + (size > 0 ? data[0] % 4 : 0);
    std::vector<char*> out(room);
    std::vector<std::string> split;
    char* cursor = own;
    for (;;) {
        const std::size_t n = zarn::split_args(cursor, own + length, out.data(), room);
        if (n == 0 || n > room || cursor < own || cursor > own + length)
            break;
        for (std::size_t i = 0; i < n; ++i) {
            if (out[i] < own || out[i] + std::strlen(out[i]) > own + length)
                std::abort();
            if (i + 1 < n && out[i][0] == '@')
                std::abort(); // it should have stopped there
            split.emplace_back(out[i]);
        }
    }
    if (split != expected)
        std::abort();
    std::free(own);

    zarn::free_arg_vector(args);
    std::free(text);
    return 0;
}
