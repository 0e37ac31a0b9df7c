// The response-file reader on any bytes: no crash, no access outside the
// text, and the same arguments as the plain statement of the rules.
#include "support/arg_expand.h"
#include "support/arg_reader.h"
#include "tests/reader_model.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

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
    if (zarn::testing::strings_of(args) != zarn::testing::model_parse(text))
        std::abort();

    zarn::free_arg_vector(args);
    std::free(text);
    return 0;
}
