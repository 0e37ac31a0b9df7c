#include "support/arg_expand.h"

#include "support/alloc.h"
#include "support/arg_reader.h"
#include "support/owned.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace zarn {

namespace {

// The whole text of the file, NUL-terminated, or null when its length cannot
// be found or reading it failed. The text ends at its first NUL byte, so a
// short read without an error simply gives a shorter text.
char* read_whole_file(std::FILE* stream) {
    if (std::fseek(stream, 0, SEEK_END) != 0)
        return nullptr;
    const long length = std::ftell(stream);
    if (length < 0 || std::fseek(stream, 0, SEEK_SET) != 0)
        return nullptr;
    const auto size = static_cast<std::size_t>(length);
    owned<char[]> text(static_cast<char*>(alloc_or_die(size + 1)));
    const std::size_t got = std::fread(text.get(), 1, size, stream);
    if (got < size && std::ferror(stream))
        return nullptr;
    text[got] = '\0';
    return text.release();
}

// Puts the n strings of file_args where the argument at index stands, freeing
// that argument; the rest of the line, terminator included, moves behind them.
// Returns the vector that now holds the line, args or file_args, whichever
// holds more already (fewer pointers move), and frees the other's array.
char** splice(char** args, int* count, int index, char** file_args, int n) {
    std::free(args[index]);
    const auto total = static_cast<std::size_t>(*count) + static_cast<std::size_t>(n) + 1;
    const auto before = static_cast<std::size_t>(index);
    const auto after = static_cast<std::size_t>(*count - index); // terminator included
    char** line;
    if (n > *count) {
        line = static_cast<char**>(realloc_or_die(file_args, total * sizeof(char*)));
        std::memmove(line + before, line, static_cast<std::size_t>(n) * sizeof(char*));
        std::memcpy(line, args, before * sizeof(char*));
        std::memcpy(line + before + static_cast<std::size_t>(n), args + before + 1,
                    after * sizeof(char*));
        std::free(args);
    } else {
        line = static_cast<char**>(realloc_or_die(args, total * sizeof(char*)));
        std::memmove(line + before + static_cast<std::size_t>(n), line + before + 1,
                     after * sizeof(char*));
        std::memcpy(line + before, file_args, static_cast<std::size_t>(n) * sizeof(char*));
        std::free(file_args);
    }
    *count += n - 1;
    return line;
}

} // namespace

void expand_arg_files(int* argc, char*** argv) {
    if (*argc < 2)
        return;
    char** const callers = *argv;
    int budget = at_file_budget;
    int index = 1;
    while (index < *argc) {
        const char* arg = (*argv)[index];
        if (arg[0] != '@') {
            ++index;
            continue;
        }
        if (--budget == 0) {
            std::fprintf(stderr, "%s: error: too many @-files encountered\n", (*argv)[0]);
            fatal_exit(1);
        }
        const char* name = arg + 1;
        struct stat status;
        if (stat(name, &status) != 0) {
            ++index;
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            std::fprintf(stderr, "%s: error: @-file refers to a directory\n", (*argv)[0]);
            fatal_exit(1);
        }
        // With a FIFO that has no writer this blocks until one appears; the
        // seek that follows then fails and the argument is kept.
        const owned_stream stream(fopen_stream(name, "r"));
        if (stream == nullptr) {
            ++index;
            continue;
        }
        owned<char> text(read_whole_file(stream.get()));
        if (text == nullptr) {
            ++index;
            continue;
        }
        const read_args file = read_arg_string(text.get());
        text.reset(); // before the splice, which may need as much again
        const int n = static_cast<int>(file.count);
        // The caller's vector is never written to; copy it once, on the first
        // file that was read.
        if (*argv == callers)
            *argv = dup_arg_vector(callers);
        *argv = splice(*argv, argc, index, file.args, n);
        // Examine the same index again: the file's first argument may itself
        // name a file. When none of them begins with '@', each would only be
        // passed over, so they are passed over at once.
        if (!file.any_at_argument)
            index += n;
    }
}

char** dup_arg_vector(char* const* args) {
    if (args == nullptr)
        return nullptr;
    const int count = count_arg_vector(args);
    char** copy =
        static_cast<char**>(alloc_or_die((static_cast<std::size_t>(count) + 1) * sizeof(char*)));
    for (int i = 0; i < count; ++i)
        copy[i] = strdup_or_die(args[i]);
    copy[count] = nullptr;
    return copy;
}

void free_arg_vector(char** args) {
    if (args == nullptr)
        return;
    for (char** p = args; *p != nullptr; ++p)
        std::free(*p);
    std::free(args);
}

int count_arg_vector(char* const* args) {
    if (args == nullptr)
        return 0;
    int count = 0;
    while (args[count] != nullptr)
        ++count;
    return count;
}

} // namespace zarn
