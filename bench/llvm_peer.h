// SPDX-License-Identifier: BSD-2-Clause
// The peer the response-file code is measured against: LLVM's tokenizer of
// GNU-style command lines, parsing a text in-process. Linked into the
// comparison benchmark only.
#pragma once

#include <cstddef>

namespace zarn::bench {

// Splits the text as LLVM's GNU tokenizer does, into strings kept by an
// allocator that lives for the call; returns how many arguments it found.
std::size_t llvm_tokenize(const char* text, std::size_t length);

} // namespace zarn::bench
