// SPDX-License-Identifier: BSD-2-Clause
// The response-file writer: arguments quoted so that the reader
// (support/arg_reader.h) gives them back unchanged.
#pragma once

#include <cstdio>

namespace zarn {

// Writes each string of the null-terminated vector args, followed by a line
// feed, quoted so that parse_arg_string reads back exactly the same strings.
// Returns 0 on success, 1 when stream is null or a byte cannot be written.
// The stream is neither flushed nor closed.
int write_arg_file(char* const* args, std::FILE* stream);

} // namespace zarn
