// SPDX-License-Identifier: BSD-2-Clause
#include "llvm_peer.h"

#include <llvm/ADT/SmallVector.h>
#include <llvm/ADT/StringRef.h>
#include <llvm/Support/Allocator.h>
#include <llvm/Support/CommandLine.h>
#include <llvm/Support/StringSaver.h>

namespace zarn::bench {

// Takes the text by pointer and length; the saver's strings and the vector pointing at them are
// both released on return, so only the count leaves the call.
std::size_t llvm_tokenize(const char* text, std::size_t length) {
    llvm::BumpPtrAllocator allocator;
    llvm::StringSaver saver(allocator);
    llvm::SmallVector<const char*, 0> args;
    llvm::cl::TokenizeGNUCommandLine(llvm::StringRef(text, length), saver, args);
    return args.size();
}

} // namespace zarn::bench
