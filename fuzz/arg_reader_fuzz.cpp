// The response-file reader on any bytes: no crash, no access outside the
// text, the same arguments as the plain statement of the rules, and the
// right count and '@' flag.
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
    const std::vector<std::string> expected = zarn::testing::model_parse(text);
    if (zarn::testing::strings_of(args) != expected)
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

    zarn::free_arg_vector(args);
    std::free(text);
    return 0;
}
