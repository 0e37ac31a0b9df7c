// SPDX-License-Identifier: BSD-2-Clause
#include "driver/trace.h"

#include "support/shell_word.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zarn {

namespace {

bool trace_on = false;

// Whether prefix followed by name spells path.
bool joins_to(const char* prefix, const char* name, const char* path) {
    const std::size_t length = std::strlen(prefix);
    return std::strncmp(path, prefix, length) == 0 && std::strcmp(path + length, name) == 0;
}

// One write per line: standard error is unbuffered, and a line put out in
// pieces could be split by another process's output into the same place.
void write_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

void start_trace_from_environment() {
    const char* value = std::getenv("ZARN_TRACE");
    trace_on = value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
    if (trace_on)
        set_search_trace(1);
}

void trace_install_dirs(const char* self, const char* lib_dir, const char* libexec_dir) {
    if (!trace_on)
        return;
    std::fprintf(stderr, "Program: %s\nLibrary directory: %s\nLibexec directory: %s\n",
                 self != nullptr ? self : "(unknown, built-in directories used)", lib_dir,
                 libexec_dir);
}

void trace_prefix_option(const char* prefix) {
    if (trace_on)
        std::fprintf(stderr, "Prefix from -B, in front of both lists: %s\n", prefix);
}

// An absolute name is never joined to a prefix, and the lists' own trace
// tells how its lookup went.
char* traced_find(const search_list* list, const char* name, int mode) {
    char* found = search_list_find(list, name, mode);
    if (!trace_on || name[0] == '/')
        return found;
    std::string lines;
    for (const search_dir* entry = list->entries; entry != nullptr; entry = entry->next) {
        if (found != nullptr && joins_to(entry->prefix, name, found))
            break;
        lines += std::string("  - not in ") + entry->prefix + "\n";
    }
    lines += found != nullptr ? std::string("  - found: ") + found + "\n" : "  - not found\n";
    write_line(lines);
    return found;
}

void trace_response_file(const char* name, char* const* args) {
    if (!trace_on)
        return;
    std::string line = std::string("Response file ") + name + " holds: ";
    append_shell_words(line, args);
    write_line(line + "\n");
}

void trace_command(char* const* args) {
    if (!trace_on)
        return;
    std::string line = "Running: ";
    append_shell_words(line, args);
    write_line(line + "\n");
}

} // namespace zarn
