// SPDX-License-Identifier: BSD-2-Clause
// Ordered lists of directory prefixes in which files are looked up by name.
#pragma once

#include <cstdint>

namespace zarn {

struct search_dir {
    char* prefix; // owned copy; joined to names by plain concatenation
    search_dir* next;
};

// A zero-filled record is an empty list.
struct search_list {
    search_dir* entries;
    std::int32_t max_len; // longest prefix ever added; only grows
};

// Trace lines go to standard error exactly while the flag is 1.
void set_search_trace(unsigned char flag);

void search_list_prepend(search_list* list, const char* prefix);
void search_list_append(search_list* list, const char* prefix);
// Front when bit 0 of flag is set, else the end.
void search_list_insert(search_list* list, const char* prefix, int flag);
// One entry per ':'-separated element, each given a trailing '/'; an empty
// element becomes "./".
void search_list_add_string(const char* text, search_list* list);
// search_list_add_string on the variable's value; nothing when it is unset.
void search_list_add_env(const char* name, search_list* list);
// The first prefix + name that exists, is not a directory and passes
// access(mode); an absolute name is taken alone, on access(mode). A new
// string owned by the caller, or null.
char* search_list_find(const search_list* list, const char* name, int mode);

} // namespace zarn
