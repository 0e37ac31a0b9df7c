// SPDX-License-Identifier: BSD-2-Clause
// Concatenation of null-terminated lists of strings.
#pragma once

#include <cstdint>

namespace zarn {

// Destination of concat_into_shared; set by the caller beforehand.
extern char* concat_shared_buffer;

// Each takes strings up to a terminating null pointer. The sentinel check
// wants at least one variable argument, so an empty list is best written
// with two null pointers: concat_strings(nullptr, nullptr).
std::uint64_t concat_total_length(const char* first, ...) __attribute__((sentinel));
char* concat_into(char* destination, const char* first, ...) __attribute__((sentinel));
char* concat_into_shared(const char* first, ...) __attribute__((sentinel));
// A new string owned by the caller; never null.
char* concat_strings(const char* first, ...) __attribute__((sentinel));
// As concat_strings, then frees old (which may be one of the list's strings).
char* concat_and_free(char* old, const char* first, ...) __attribute__((sentinel));

} // namespace zarn
