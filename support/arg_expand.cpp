// SPDX-License-Identifier: BSD-2-Clause
#include "support/arg_expand.h"

#include "support/alloc.h"
#include "support/arg_reader.h"
#include "support/large_pages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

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
    prefer_large_pages(text.get(), size + 1);
    const std::size_t got = std::fread(text.get(), 1, size, stream);
    if (got < size && std::ferror(stream))
        return nullptr;
    text[got] = '\0';
    return text.release();
}

// The text of a pipe or FIFO, which cannot be measured: read until every
// writer has closed it, NUL-terminated, or null when reading failed. The tool
// could not read it again: it has one reader's worth of text.
char* read_until_end(std::FILE* stream) {
    std::size_t capacity = 4096;
    std::size_t used = 0;
    owned<char[]> text(static_cast<char*>(alloc_or_die(capacity)));
    for (;;) {
        used += std::fread(text.get() + used, 1, capacity - 1 - used, stream);
        if (std::ferror(stream))
            return nullptr;
        if (std::feof(stream))
            break;
        // A short count means the end or an error, so the block is full.
        capacity *= 2;
        text.reset(static_cast<char*>(realloc_or_die(text.release(), capacity)));
    }
    text[used] = '\0';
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

// The text of the file that the '@' argument arg names, or null when the
// argument is to be kept. Uses up one of the budget and ends the process, as
// expand_arg_files says, when that was the last or the name is a directory;
// program names the messages.
char* read_at_file(const char* arg, int& budget, const char* program) {
    if (--budget == 0) {
        std::fprintf(stderr, "%s: error: too many @-files encountered\n", program);
        fatal_exit(1);
    }
    const char* name = arg + 1;
    struct stat status;
    if (stat(name, &status) != 0)
        return nullptr;
    if (S_ISDIR(status.st_mode)) {
        std::fprintf(stderr, "%s: error: @-file refers to a directory\n", program);
        fatal_exit(1);
    }
    // With a FIFO that has no writer this blocks until one appears, as the
    // tool's own open would.
    const owned_stream stream(fopen_stream(name, "r"));
    if (stream == nullptr)
        return nullptr;
    // Asked of what was opened: the name may have been given to another file
    // since it was looked at.
    struct stat opened;
    if (fstat(fileno(stream.get()), &opened) == 0 && S_ISFIFO(opened.st_mode))
        return read_until_end(stream.get());
    return read_whole_file(stream.get());
}

void reserve_slots(kept_arg_line& line, std::size_t wanted) {
    if (wanted <= line.capacity)
        return;
    std::size_t capacity = line.capacity < 8 ? 8 : line.capacity;
    while (capacity < wanted)
        capacity *= 2;
    line.slots.reset(
        static_cast<char**>(realloc_or_die(line.slots.release(), capacity * sizeof(char*))));
    prefer_large_pages(line.slots.get(), capacity * sizeof(char*));
    line.capacity = capacity;
}

// Puts arg at the end of the line, the terminator behind it.
void append_arg(kept_arg_line& line, char* arg) {
    const std::size_t at = line.front + static_cast<std::size_t>(line.count);
    reserve_slots(line, at + 2);
    line.slots[at] = arg;
    line.slots[at + 1] = nullptr;
    ++line.count;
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
        owned<char> text(read_at_file(arg, budget, (*argv)[0]));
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

void expand_arg_files_kept(int argc, char** argv, std::size_t front, kept_arg_line& line) {
    line = kept_arg_line{};
    line.front = front;
    reserve_slots(line, front + static_cast<std::size_t>(argc > 1 ? argc : 1) + 1);
    line.slots[front] = nullptr;
    if (argc < 1)
        return;
    append_arg(line, argv[0]);
    if (argc < 2)
        return;
    // The files being split, the innermost last: their arguments are visited
    // in order, each where the '@' argument stood, exactly as the splicing
    // expansion visits them.
    struct open_text {
        char* cursor;
        const char* end;
    };
    std::vector<open_text> open_texts;
    int budget = at_file_budget;
    const auto visit = [&](char* arg) {
        if (arg[0] == '@') {
            if (char* text = read_at_file(arg, budget, argv[0])) {
                line.texts.emplace_back(text);
                line.file_read = true;
                open_texts.push_back({text, text + std::strlen(text)});
                return;
            }
        }
        append_arg(line, arg);
    };
    for (int index = 1; index < argc; ++index) {
        visit(argv[index]);
        while (!open_texts.empty()) {
            // Straight into the line, as many as there is room for; the '@'
            // argument that stops the split is taken back off and visited.
            const std::size_t used = line.front + static_cast<std::size_t>(line.count) + 1;
            reserve_slots(line, used + 1);
            char** const free_slots = line.slots.get() + used - 1;
            const std::size_t n = split_args(open_texts.back().cursor, open_texts.back().end,
                                             free_slots, line.capacity - used);
            if (n == 0) {
                open_texts.pop_back();
                continue;
            }
            line.count += static_cast<int>(n);
            free_slots[n] = nullptr;
            if (char* last = free_slots[n - 1]; last[0] == '@') {
                free_slots[n - 1] = nullptr;
                --line.count;
                visit(last);
            }
        }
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
