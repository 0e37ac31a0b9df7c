// SPDX-License-Identifier: BSD-2-Clause
// What a dynamic loader needs of a shared object before it maps it, checked
// in the file without loading it: program and section headers inside the
// file and no more of them than a real object has, a dynamic section, no
// program interpreter, and a dynamic symbol table that defines a given
// function. Tables are read a block at a time.
#pragma once

#include <cstdint>

namespace zarn {

// Counts beyond any real object, refused before anything is read: a linked
// shared object has a few dozen sections, and LLVM's own library, one of the
// largest, 45,000 dynamic symbols. A crafted file may claim 2^34 section
// headers in a sparse terabyte, which would otherwise all be read.
inline constexpr std::uint64_t elf_max_sections = std::uint64_t{1} << 20;
inline constexpr std::uint64_t elf_max_symbols = std::uint64_t{1} << 20;

// The first reason the ELF file open on fd, of this machine's byte order (as
// compare_for_loading in support/elf_header.h finds it) and either class,
// could not be loaded as a shared object that provides function: a static
// text, or null when it could. A failed read gives "cannot read it" with its
// errno in *error_number, which is 0 otherwise.
const char* check_shared_object(int fd, const char* function, int* error_number);

// The reason check_shared_object gives when everything else holds but the
// dynamic symbol table does not define the function; the caller names it.
extern const char elf_function_missing[];

} // namespace zarn
