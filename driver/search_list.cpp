// SPDX-License-Identifier: BSD-2-Clause
#include "driver/search_list.h"

#include "support/alloc.h"
#include "support/owned.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn {

namespace {

// One flag serves all lists in the process; it starts at 0, so lookups are silent until
// set_search_trace passes 1.
unsigned char search_trace = 0;

bool tracing() {
    return search_trace == 1;
}

// Raises max_len before the entry is linked, because search_list_find sizes its buffer from it.
// The prefix is copied, so search_list_add_string can reuse one work buffer for all its elements.
// Linking the entry is left to the caller.
search_dir* new_entry(search_list* list, const char* prefix) {
    std::int32_t length = static_cast<std::int32_t>(std::strlen(prefix));
    if (length > list->max_len)
        list->max_len = length;
    auto* entry = static_cast<search_dir*>(alloc_or_die(sizeof(search_dir)));
    entry->prefix = strdup_or_die(prefix);
    entry->next = nullptr;
    return entry;
}

// The link that ends the list, where an appended entry goes.
search_dir** end_of(search_list* list) {
    // Walking links rather than entries spares a special case: for an empty list the result is the
    // address of list->entries itself.
    search_dir** tail = &list->entries;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    return tail;
}

} // namespace

void set_search_trace(unsigned char flag) {
    search_trace = flag;
}

void search_list_prepend(search_list* list, const char* prefix) {
    search_dir* entry = new_entry(list, prefix);
    // The old head must be saved here before the next line overwrites it, or the rest of the list
    // would be lost.
    entry->next = list->entries;
    list->entries = entry;
}

void search_list_append(search_list* list, const char* prefix) {
    *end_of(list) = new_entry(list, prefix);
}

void search_list_insert(search_list* list, const char* prefix, int flag) {
    if (flag & 1)
        search_list_prepend(list, prefix);
    else
        search_list_append(list, prefix);
}

void search_list_add_string(const char* text, search_list* list) {
    const char separator = ':';
    // Room for the worst case: one element as long as the text needs a '/' and a terminator, and
    // an empty text needs the 3 bytes of "./".
    const owned<char[]> work(static_cast<char*>(alloc_or_die(std::strlen(text) + 3)));
    if (tracing())
        std::fprintf(stderr, "Convert string '%s' into prefixes, separator = '%c'\n", text,
                     separator);
    // The list is walked to its end once, not once per element: a PATH of
    // thousands of entries would otherwise cost a quadratic walk.
    search_dir** tail = end_of(list);
    const char* start = text;
    for (;;) {
        const char* end = std::strchr(start, separator);
        if (end == nullptr)
            end = start + std::strlen(start);
        std::size_t length = static_cast<std::size_t>(end - start);
        // For example, "/a::b/" gives "/a/", "./" and "b/"; a trailing ':' also ends in an empty
        // element, hence "./".
        if (length == 0) {
            std::memcpy(work.get(), "./", 3);
        } else {
            std::memcpy(work.get(), start, length);
            if (start[length - 1] != '/')
                work[length++] = '/';
            work[length] = '\0';
        }
        if (tracing())
            std::fprintf(stderr, "  - add prefix: %s\n", work.get());
        *tail = new_entry(list, work.get());
        tail = &(*tail)->next;
        // Tested before stepping on, since end + 1 would lie past the terminator.
        if (*end == '\0')
            break;
        start = end + 1;
    }
}

// A variable that is set but empty still adds one entry, "./".
void search_list_add_env(const char* name, search_list* list) {
    const char* value = std::getenv(name);
    if (value != nullptr)
        search_list_add_string(value, list);
}

char* search_list_find(const search_list* list, const char* name, int mode) {
    // Fits the longest prefix, the name and the terminator: "/usr/bin/" (9) with "ld" (2) gives
    // 12.
    std::int32_t size = list->max_len + static_cast<std::int32_t>(std::strlen(name)) + 1;
    if (tracing())
        std::fprintf(stderr, "Looking for '%s'\n", name);
    owned<char> candidate(static_cast<char*>(alloc_or_die(static_cast<std::uint64_t>(size))));

    if (name[0] == '/') {
        if (access(name, mode) == 0) {
            std::strcpy(candidate.get(), name);
            if (tracing())
                std::fprintf(stderr, "  - found: absolute path\n");
            return candidate.release();
        }
        if (tracing())
            std::fprintf(stderr, "  - failed to locate using absolute path\n");
    } else {
        for (const search_dir* entry = list->entries; entry != nullptr; entry = entry->next) {
            std::strcpy(candidate.get(), entry->prefix);
            std::strcat(candidate.get(), name);
            struct stat info;
            // The directory test is needed because access with X_OK also succeeds on a searchable
            // directory; stat follows symbolic links, so a link to a file qualifies.
            if (stat(candidate.get(), &info) == 0 && !S_ISDIR(info.st_mode) &&
                access(candidate.get(), mode) == 0)
                return candidate.release();
        }
    }

    if (tracing() && list->entries == nullptr)
        std::fprintf(stderr, "  - failed: no entries in prefix list\n");
    return nullptr;
}

} // namespace zarn
