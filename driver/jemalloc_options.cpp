// SPDX-License-Identifier: BSD-2-Clause
// Options for jemalloc when it is linked in (ZARN_ALLOCATOR=jemalloc), read
// at its first allocation: transparent huge pages for its memory, which is
// what makes it pay on response files of millions of arguments; one arena,
// since the programs have one thread.
extern "C" {
extern const char* const malloc_conf;
const char* const malloc_conf = "thp:always,metadata_thp:disabled,narenas:1";
}
