// SPDX-License-Identifier: BSD-2-Clause
#include "support/path_util.h"

#include "support/char_class.h"
#include "support/owned.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace zarn {

char** split_path_components(const char* path, int* count) {
    if (path == nullptr || *path == '\0')
        return nullptr;

    // One slot per separator run, one for a last piece without separator and
    // one for the terminating null.
    std::size_t slots = 1;
    const char* p = path;
    while (*p != '\0') {
        if (*p == '/') {
            ++slots;
            while (*p == '/')
                ++p;
        } else {
            while (*p != '\0' && *p != '/')
                ++p;
            if (*p == '\0')
                ++slots;
        }
    }

    // Kept null-terminated, so that a failure part way frees what was made.
    owned_vector components(static_cast<char**>(std::malloc(slots * sizeof(char*))));
    if (components == nullptr)
        return nullptr;
    components[0] = nullptr;

    std::size_t made = 0;
    const char* start = path;
    p = path;
    for (;;) {
        while (*p != '\0' && *p != '/')
            ++p;
        while (*p == '/')
            ++p;
        if (p == start)
            break; // end of the path, nothing left over
        const std::size_t length = static_cast<std::size_t>(p - start);
        char* component = static_cast<char*>(std::malloc(length + 1));
        if (component == nullptr)
            return nullptr;
        std::memcpy(component, start, length);
        component[length] = '\0';
        components[made++] = component;
        components[made] = nullptr;
        start = p;
    }

    if (count != nullptr)
        *count = static_cast<int>(made);
    return components.release();
}

const char* path_basename(const char* path) {
    if (path == nullptr)
        return nullptr;
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/')
            base = p + 1;
    }
    return base;
}

const char* dos_path_basename(const char* path) {
    if (path == nullptr)
        return nullptr;
    // The table keeps the drive test locale-independent: only ASCII letters.
    if (char_has_class(static_cast<unsigned char>(path[0]), CHAR_LETTER) && path[1] == ':')
        path += 2;
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\')
            base = p + 1;
    }
    return base;
}

char* resolved_path(const char* path) {
    if (path == nullptr)
        return nullptr;
    // realpath may write up to PATH_MAX bytes into its buffer: that is 1024 on
    // FreeBSD but 4096 on Linux, so a fixed 1024-byte buffer could overflow.
    char resolved[PATH_MAX];
    return realpath(path, resolved) != nullptr ? strdup(resolved) : nullptr;
}

char* real_path_dup(const char* path) {
    if (path == nullptr)
        return nullptr;
    if (char* resolved = resolved_path(path))
        return resolved;
    return strdup(path);
}

} // namespace zarn
