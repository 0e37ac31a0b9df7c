// SPDX-License-Identifier: BSD-2-Clause
// Where a built-in installation directory lies once the installation has been
// moved: the built-in bin directory is taken to be the program's directory.
#pragma once

namespace zarn {

// The program's directory, one "../" per bin component after those the bin
// prefix shares with the target prefix, then the rest of the target prefix:
// with bin "/usr/local/bin/" and target "/usr/local/lib/zarn/",
// "/opt/x/bin/zarn-ar" gives "/opt/x/bin/../lib/zarn/". A program path
// without '/' is the file find_program_file gives for it, and symbolic links
// in the program path are resolved. The result is a new string for free(),
// not normalised. Null when any argument is null, a bare name is not found
// (no directory is ever taken relative to the working directory for a
// program that is not there), the program lies in the bin directory, the
// prefixes share no leading component, a path is empty, or memory runs out.
// Never prints.
char* relocate_dir(const char* program_path, const char* bin_prefix, const char* target_prefix);

// The program file a program path names: a path with '/' when it names an
// executable regular file; a bare name, the first such file that the
// directories of PATH give (an empty element is "."), none when PATH is
// unset. A new string for free(), or null when there is none or memory runs
// out.
char* find_program_file(const char* program_path);

// As relocate_dir, but symbolic links in the program path are kept.
char* relocate_dir_keep_links(const char* program_path, const char* bin_prefix,
                              const char* target_prefix);

} // namespace zarn
