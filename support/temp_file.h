// The process's temporary directory and new, empty temporary files in it.
#pragma once

namespace zarn {

// The chosen directory followed by '/'; chosen once, on the first call, from
// TMPDIR, TMP, TEMP and a few fixed places, else ".". Borrowed by the caller.
const char* temp_directory();

// A new empty, closed file named directory + prefix + six unique characters +
// suffix; null prefix means "cc", null suffix "". The name is the caller's to
// free. Never returns failure: the process aborts instead.
char* create_temp_file_with_prefix(const char* prefix, const char* suffix);
char* create_temp_file(const char* suffix);

} // namespace zarn
