// SPDX-License-Identifier: BSD-2-Clause
// Path utilities for the installation-relative directories: components,
// basenames and canonical paths. They allocate with plain malloc, so a caller
// can fall back to a built-in value instead of the process ending; they never
// print.
#pragma once

namespace zarn {

// Cuts path just after every maximal run of '/', so concatenating the
// components in order gives the path back byte for byte ("/usr//local" is
// "/", "usr//", "local"). Returns a null-terminated array of new strings; the
// caller frees each string, then the array. Stores the number of components
// in *count when count is not null. Null for an empty or null path and when
// memory runs out (the count is then left alone).
char** split_path_components(const char* path, int* count);

// Pointer into path just after its last '/'; path itself when there is none,
// the empty tail when path ends in '/'. Null for a null path.
const char* path_basename(const char* path);

// As path_basename, but also skips a leading drive letter and colon ("D:")
// and takes '\\' as a separator too. Null for a null path.
const char* dos_path_basename(const char* path);

// A new string holding the canonical absolute form of path; null when that
// cannot be had (missing file, name too long, link loop), for a null path
// and when memory runs out.
char* resolved_path(const char* path);

// As resolved_path, but a plain copy of path when its canonical form cannot
// be had. Null only for a null path or when memory runs out.
char* real_path_dup(const char* path);

} // namespace zarn
