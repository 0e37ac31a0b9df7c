// SPDX-License-Identifier: BSD-2-Clause
#include "support/relocate.h"

#include "support/owned.h"
#include "support/path_util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn {

namespace {

// A split path with its number of components; empty when splitting failed.
struct component_list {
    int count = 0; // before items: the split stores into it
    owned_vector items;

    explicit component_list(const char* path) : items(split_path_components(path, &count)) {}
    explicit operator bool() const { return items != nullptr; }
    const char* operator[](int i) const { return items[i]; }
};

bool is_executable_file(const char* path, struct stat* info) {
    return access(path, X_OK) == 0 && stat(path, info) == 0 && S_ISREG(info->st_mode);
}

bool is_executable_file(const char* path) {
    struct stat info;
    return is_executable_file(path, &info);
}

// Searches the ':'-separated elements of path_value for name. On success the
// found path is in *buffer; on failure *buffer may hold anything or be null.
// Returns whether a candidate was taken.
bool search_path(std::string_view path_value, const char* name, owned<char>* buffer) {
    const std::size_t name_length = std::strlen(name);

    // An empty element stands for ".", which with its '/' takes two bytes,
    // so it counts as one byte long here.
    std::size_t longest = 1;
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(path_value.find(':', start), path_value.size());
        longest = std::max(longest, end - start);
        if (end == path_value.size())
            break;
        start = end + 1;
    }

    // Element, '/', name and terminator.
    buffer->reset(static_cast<char*>(std::malloc(longest + 1 + name_length + 1)));
    if (*buffer == nullptr)
        return false;
    char* candidate = buffer->get();

    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(path_value.find(':', start), path_value.size());
        const std::string_view element = path_value.substr(start, end - start);
        char* p = candidate;
        if (element.empty()) {
            *p++ = '.';
            *p++ = '/';
        } else {
            std::memcpy(p, element.data(), element.size());
            p += element.size();
            if (element.back() != '/')
                *p++ = '/';
        }
        std::memcpy(p, name, name_length + 1);
        if (is_executable_file(candidate))
            return true;
        if (end == path_value.size())
            return false;
        start = end + 1;
    }
}

bool same_component(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

char* relocate(const char* program_path, const char* bin_prefix, const char* target_prefix,
               bool resolve_links) {
    if (program_path == nullptr || bin_prefix == nullptr || target_prefix == nullptr)
        return nullptr;

    // A bare name is how a shell started us when it found us in PATH, so the
    // program file is wherever the same search finds it; where it finds
    // nothing there is no directory to start from.
    owned<char> found;
    const char* program_file = program_path;
    if (path_basename(program_path) == program_path) {
        found.reset(find_program_file(program_path));
        if (found == nullptr)
            return nullptr;
        program_file = found.get();
    }

    owned<char> copy(resolve_links ? real_path_dup(program_file) : strdup(program_file));
    if (copy == nullptr)
        return nullptr;
    const component_list program(copy.get());
    copy.reset();
    if (!program)
        return nullptr;

    const component_list bin(bin_prefix);
    if (!bin)
        return nullptr;

    // The last program component is the file's name; the rest is its directory.
    const int dir_count = program.count - 1;
    if (dir_count == bin.count) {
        int i = 0;
        while (i < dir_count && same_component(program[i], bin[i]))
            ++i;
        if (i == dir_count)
            return nullptr; // the program lies where it was built to lie
    }

    const component_list target(target_prefix);
    if (!target)
        return nullptr;

    int common = 0;
    while (common < bin.count && common < target.count &&
           same_component(bin[common], target[common]))
        ++common;
    if (common == 0)
        return nullptr;

    constexpr std::string_view up = "../";
    const int ups = bin.count - common;
    std::size_t length = static_cast<std::size_t>(ups) * up.size();
    for (int i = 0; i < dir_count; ++i)
        length += std::strlen(program[i]);
    for (int i = common; i < target.count; ++i)
        length += std::strlen(target[i]);

    char* result = static_cast<char*>(std::malloc(length + 1));
    if (result == nullptr)
        return nullptr;
    char* p = result;
    auto append = [&p](std::string_view piece) {
        std::memcpy(p, piece.data(), piece.size());
        p += piece.size();
    };
    for (int i = 0; i < dir_count; ++i)
        append(program[i]);
    for (int i = 0; i < ups; ++i)
        append(up);
    for (int i = common; i < target.count; ++i)
        append(target[i]);
    *p = '\0';
    return result;
}

} // namespace

char* find_program_file(const char* program_path) {
    if (program_path == nullptr || *program_path == '\0')
        return nullptr;
    if (path_basename(program_path) != program_path)
        return is_executable_file(program_path) ? strdup(program_path) : nullptr;
    const char* path_value = std::getenv("PATH");
    if (path_value == nullptr)
        return nullptr;
    owned<char> buffer;
    return search_path(path_value, program_path, &buffer) ? buffer.release() : nullptr;
}

char* relocate_dir(const char* program_path, const char* bin_prefix, const char* target_prefix) {
    return relocate(program_path, bin_prefix, target_prefix, true);
}

char* relocate_dir_keep_links(const char* program_path, const char* bin_prefix,
                              const char* target_prefix) {
    return relocate(program_path, bin_prefix, target_prefix, false);
}

} // namespace zarn
