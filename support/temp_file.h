// SPDX-License-Identifier: BSD-2-Clause
// The process's temporary directory and new, empty temporary files in it.
#pragma once

#include <cstdio>

namespace zarn {

// The chosen directory followed by '/'; chosen once, on the first call, from
// TMPDIR, TMP, TEMP and a few fixed places, else ".". A place owned by anyone
// but the effective user or root is passed over, and so is one that others
// may write to unless it has the sticky bit, since they could put a file of
// their own under a name of ours. Borrowed by the caller.
const char* temp_directory();

// A new empty, closed file named directory + prefix + six unique characters +
// suffix; null prefix means "cc", null suffix "", mode 0600 whatever the
// umask. The name is the caller's to free. Never returns failure: the process
// ends with status 1 instead, also when the only place left is a working
// directory that another user owns or others may write to.
char* create_temp_file_with_prefix(const char* prefix, const char* suffix);
char* create_temp_file(const char* suffix);

// A temporary file as create_temp_file makes it, left open for writing.
struct open_temp_file {
    char* name;        // the caller's to free
    std::FILE* stream; // null when no stream could be made; the file exists
};

// As create_temp_file, but the stream writes through the descriptor that
// created the file: what is written cannot go to a file put in its place
// under the same name.
open_temp_file create_open_temp_file(const char* suffix);

} // namespace zarn
